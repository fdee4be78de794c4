#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/run_lock.h"

namespace drovask {

namespace {

// The flock of another process on the file with this identity, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:678 0 EOF" (device in hex, inode in decimal).
TLockHolder FindHolder(const struct stat& file) {
    TLockHolder holder;
    char identity[64];
    std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", major(file.st_dev),
                  minor(file.st_dev), static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, where;
        int pid = 0;
        if (!(fields >> number >> kind))
            continue;
        if (kind == "->")  // a waiter: its fields follow one later
            fields >> kind;
        if (!(fields >> advisory >> access >> pid >> where) || kind != "FLOCK" ||
            where != identity || pid == static_cast<int>(::getpid()))
            continue;
        holder.pid = pid;
        holder.writing = access == "WRITE";
        if (holder.writing)
            break;  // the one that keeps everybody else out
    }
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

int OpenForLock(const std::string& path, const struct stat& info) {
    if (S_ISBLK(info.st_mode)) {
        int fd = ::open(DeviceLockFile(info.st_rdev).c_str(),
                        O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EACCES)  // made by another user without the right to create
            fd = ::open(DeviceLockFile(info.st_rdev).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        return fd;
    }
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

UniqueLockFd::~UniqueLockFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int RunLocks::Take(const std::string& path, TLockMode mode, TLockHolder& holder) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode) && !S_ISDIR(info.st_mode))
        return 0;
    const int fd = OpenForLock(path, info);
    if (fd < 0)
        return errno;
    UniqueLockFd held(fd);
    struct stat locked {};
    if (::fstat(fd, &locked) != 0)
        return errno;
    const TLockedFile identity{static_cast<uint64_t>(locked.st_dev),
                               static_cast<uint64_t>(locked.st_ino), mode};
    for (const TLockedFile& taken : m_taken)
        if (taken.device == identity.device && taken.node == identity.node &&
            (taken.mode == mode || taken.mode == TLockMode::Exclusive))
            return 0;  // this run holds it already
    if (::flock(fd, (mode == TLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            holder = FindHolder(locked);
        return error;
    }
    m_held.push_back(std::move(held));
    m_taken.push_back(identity);
    return 0;
}

}  // namespace drovask
