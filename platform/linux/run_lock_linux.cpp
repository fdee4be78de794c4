#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/host.h"
#include "platform/linux/sysfs.h"
#include "platform/run_lock.h"

namespace drovask {

namespace {

// The bytes of a lock, the last one included.
struct TLockSpan {
    uint64_t first = 0;
    uint64_t last = std::numeric_limits<uint64_t>::max();
};

// All of a file for a run on the whole, byte N for a run on its partition N.
TLockSpan SpanOf(unsigned partition) {
    if (partition == 0)
        return {};
    return {partition, partition};
}

// A lock line of /proc/PID/fdinfo/FD, which names the holder's locks on that open, also
// the OFD locks that /proc/locks lists without a process:
// "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:678 0 EOF" (device in hex, inode in decimal).
struct TListedLock {
    bool writing = false;
    TLockSpan span;
};

bool ParseLockLine(const std::string& line, const std::string& identity, TListedLock& lock) {
    std::istringstream fields(line);
    std::string label, number, kind, advisory, access, pid, where, first, last;
    if (!(fields >> label >> number >> kind) || label != "lock:")
        return false;
    if (kind == "->")  // a waiter: its fields follow one later
        fields >> kind;
    if (!(fields >> advisory >> access >> pid >> where >> first >> last) || where != identity ||
        (kind != "FLOCK" && kind != "OFDLCK"))
        return false;
    lock.writing = access == "WRITE";
    lock.span.first = std::strtoull(first.c_str(), nullptr, 10);
    if (last != "EOF")
        lock.span.last = std::strtoull(last.c_str(), nullptr, 10);
    return true;
}

// The run of this program, other than this one, that holds a lock on the file with this
// identity that stands in the way of wanted; a writer before a reader.
TLockHolder FindHolder(uint64_t device, uint64_t node, TLockSpan wanted, bool wantsWriting) {
    TLockHolder holder;
    char identity[64];
    std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", major(device), minor(device),
                  static_cast<unsigned long long>(node));
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return holder;
    while (const dirent* process = ::readdir(processes)) {
        const int pid = std::atoi(process->d_name);
        if (pid <= 0 || pid == static_cast<int>(::getpid()) ||
            ProcessName(pid).rfind("drovask", 0) != 0)
            continue;
        const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
        DIR* opens = ::opendir(folder.c_str());
        if (opens == nullptr)
            continue;
        while (const dirent* open = ::readdir(opens)) {
            if (open->d_name[0] == '.')
                continue;
            std::ifstream info(folder + "/" + open->d_name);
            std::string line;
            while (std::getline(info, line)) {
                TListedLock lock;
                if (!ParseLockLine(line, identity, lock) || lock.span.last < wanted.first ||
                    lock.span.first > wanted.last || (!lock.writing && !wantsWriting))
                    continue;
                if (holder.pid == 0 || (lock.writing && !holder.writing)) {
                    holder.pid = pid;
                    holder.writing = lock.writing;
                }
            }
        }
        ::closedir(opens);
        if (holder.writing)
            break;  // the one that keeps everybody else out
    }
    ::closedir(processes);
    return holder;
}

// A block device is locked through a file of its own, named after its device number,
// and not through its node: udev takes shared locks on a device node while it probes
// the device and holds back its work while somebody holds an exclusive one, which a run
// that writes a partition table waits for.
std::string DeviceLockFile(dev_t device) {
    struct stat folder {};
    const std::string base =
        ::stat("/run/lock", &folder) == 0 && S_ISDIR(folder.st_mode) ? "/run/lock" : "/tmp";
    return base + "/drovask-block-" + std::to_string(major(device)) + "-" +
           std::to_string(minor(device)) + ".lock";
}

int OpenDeviceLockFile(dev_t device, TLockMode mode) {
    const std::string name = DeviceLockFile(device);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        // Any user who may run on the device may lock it, whoever made the file first.
        struct stat made {};
        if (::fstat(fd, &made) == 0 && made.st_uid == ::geteuid() && (made.st_mode & 0777) != 0666)
            ::fchmod(fd, 0666);
        return fd;
    }
    if (errno == EACCES && mode == TLockMode::Shared)  // another user's, made before that
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

// An open of what is locked: a write lock needs an open for writing.
int OpenForLock(const std::string& path, const struct stat& info, TLockMode mode) {
    if (S_ISBLK(info.st_mode))
        return OpenDeviceLockFile(info.st_rdev, mode);
    if (S_ISDIR(info.st_mode))
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    // A shared lock is opened for writing too where the file allows it, so that it can be
    // made exclusive in place (RunLocks::Raise).
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || mode == TLockMode::Exclusive)
        return fd;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int LockRange(int fd, TLockMode mode, TLockSpan span) {
    struct flock range {};
    range.l_type = mode == TLockMode::Exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(span.first);
    range.l_len =
        span.last == TLockSpan{}.last ? 0 : static_cast<off_t>(span.last - span.first + 1);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return 0;
    return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
}

}  // namespace

UniqueLockFd::~UniqueLockFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int RunLocks::Take(const std::string& path, TLockMode mode, TLockHolder& holder,
                   unsigned partition) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode) && !S_ISDIR(info.st_mode))
        return 0;
    const bool folder = S_ISDIR(info.st_mode);
    if (folder)
        partition = 0;
    const int fd = OpenForLock(path, info, mode);
    if (fd < 0)
        return errno;
    UniqueLockFd held(fd);
    struct stat locked {};
    if (::fstat(fd, &locked) != 0)
        return errno;
    const TLockedFile identity{static_cast<uint64_t>(locked.st_dev),
                               static_cast<uint64_t>(locked.st_ino), partition, mode, path};
    for (const TLockedFile& taken : m_taken)
        if (taken.device == identity.device && taken.node == identity.node &&
            taken.partition == partition &&
            (taken.mode == mode || taken.mode == TLockMode::Exclusive))
            return 0;  // this run holds it already
    // Besides the byte ranges, a whole lock on the file (flock): exclusive for a writer of
    // all of it, else shared, as other locks of the same file (a rescue's on its image) use.
    const TLockMode whole = partition == 0 ? mode : TLockMode::Shared;
    int error =
        ::flock(fd, (whole == TLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : errno;
    if (error == 0 && !folder)
        error = LockRange(fd, mode, SpanOf(partition));
    if (error != 0) {
        if (error == EWOULDBLOCK)
            holder = FindHolder(identity.device, identity.node, SpanOf(partition),
                                mode == TLockMode::Exclusive);
        return error;
    }
    m_held.push_back(std::move(held));
    m_taken.push_back(identity);
    return 0;
}

int RunLocks::Raise(TLockHolder& holder, std::string& path) {
    for (std::size_t at = 0; at < m_taken.size(); ++at) {
        TLockedFile& taken = m_taken[at];
        if (taken.mode == TLockMode::Exclusive || taken.raised)
            continue;
        struct stat info {};
        const bool folder = ::fstat(m_held[at].Get(), &info) == 0 && S_ISDIR(info.st_mode);
        if (folder)
            continue;  // a folder's lock keeps out what is made in it, not a write to it
        // Changing the mode of an OFD lock of this open is one step: it is had or not.
        const int error =
            LockRange(m_held[at].Get(), TLockMode::Exclusive, SpanOf(taken.partition));
        if (error != 0) {
            if (error == EWOULDBLOCK)
                holder = FindHolder(taken.device, taken.node, SpanOf(taken.partition), true);
            path = taken.path;
            Lower();
            return error;
        }
        taken.raised = true;
    }
    return 0;
}

void RunLocks::Lower() {
    for (std::size_t at = 0; at < m_taken.size(); ++at) {
        if (!m_taken[at].raised)
            continue;
        LockRange(m_held[at].Get(), TLockMode::Shared, SpanOf(m_taken[at].partition));
        m_taken[at].raised = false;
    }
}

unsigned BlockPartitionNumber(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return 0;
    const long number = std::strtol(
        ReadSysfsAttribute(SysBlockFolder(info.st_rdev) + "/partition").c_str(), nullptr, 10);
    return number > 0 ? static_cast<unsigned>(number) : 0;
}

}  // namespace drovask
