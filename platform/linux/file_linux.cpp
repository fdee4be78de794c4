/*
 * Wraps a file descriptor in a movable owner and adds the path operations that go with it:
 * examining, renaming, removing and syncing a folder. Open picks the flags for the wanted use, and
 * the transfers then loop until the whole count is done, the input ends or an error comes. Errors
 * travel as errno values, with 0 for success, either returned or put in an error argument.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/linux/file_mode.h"

namespace drovask {

namespace {

TFileStatus StatusOf(const struct stat& info) {
    TFileStatus status;
    status.type = FileTypeOfMode(info.st_mode);
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine access bits: mode
    // 0100644 gives 0644.
    status.permissions = info.st_mode & 07777;
    status.size = info.st_size;
    status.volume = info.st_dev;
    status.node = info.st_ino;
    return status;
}

// O_NONBLOCK stands only where an existing FIFO may be opened, and Open clears it again for the
// same three cases. A use added here with that flag has to be added there too.
int FlagsFor(TFileOpen how) {
    switch (how) {
        case TFileOpen::Read:
            return O_RDONLY | O_CLOEXEC | O_NONBLOCK;
        case TFileOpen::CreateOrTruncate:
            return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        case TFileOpen::CreateNew:
            return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        case TFileOpen::Append:
            return O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
        case TFileOpen::ReadWriteExisting:
            return O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    }
    return O_RDONLY | O_CLOEXEC;
}

// Whether path names one of this process's descriptors: its folder is the process's own
// descriptor folder (/dev/fd and /proc/self/fd lead there).
bool NamesOwnDescriptor(const std::string& path) {
    // A path without a folder part, or directly under the root, cannot name a descriptor.
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    char resolved[PATH_MAX];
    if (::realpath(path.substr(0, slash).c_str(), resolved) == nullptr)
        return false;
    return std::string(resolved) == "/proc/" + std::to_string(::getpid()) + "/fd";
}

// The file made when missing (O_EXCL: a link of that name is never followed), else the
// one there opened without following a link. A file removed between the two calls is
// made after all.
int OpenForAppend(const std::string& path, bool& created) {
    const int flags = FlagsFor(TFileOpen::Append);
    // Each round tries to create, then to open what is there. Only a file that vanishes between
    // the two (ENOENT) leads to another round; after three, the caller finds ENOENT in errno.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(path.c_str(), flags | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        const int error = errno;
        // Entries of the descriptor folder are links themselves, so O_NOFOLLOW refuses them with
        // ELOOP. Only for these is the link followed, which lets /dev/fd/3 be appended to.
        if (error == ELOOP && NamesOwnDescriptor(path))
            return ::open(path.c_str(), flags);
        if (error != ENOENT) {
            errno = error;  // the look at the folder may have changed it
            return -1;
        }
    }
    return -1;
}

}  // namespace

// Without followLinks a link is described itself, not its target. On failure status is left
// untouched.
int ExamineFile(const std::string& path, bool followLinks, TFileStatus& status) {
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return errno;
    status = StatusOf(info);
    return 0;
}

TFile TFile::Open(const std::string& path, TFileOpen how, int& error) {
    // CreateNew succeeds only by making the file, so the answer is known beforehand; for Append,
    // OpenForAppend sets it. CreateOrTruncate leaves it false, since the open does not tell
    // whether the file was there.
    bool created = how == TFileOpen::CreateNew;
    const int fd = how == TFileOpen::Append ? OpenForAppend(path, created)
                                            : ::open(path.c_str(), FlagsFor(how), 0644);
    if (fd < 0) {
        error = errno;
        return TFile();
    }
    error = 0;
    // Opened without waiting (a FIFO would hold the open until somebody writes into
    // it, or, to append, until somebody reads: without a reader the open fails with
    // ENXIO); the transfers wait as usual.
    if (how == TFileOpen::Read || how == TFileOpen::Append || how == TFileOpen::ReadWriteExisting)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return TFile(fd, created);
}

TFile::~TFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
TFile::TFile(TFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_created(std::exchange(other.m_created, false)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_created = std::exchange(other.m_created, false);
    }
    return *this;
}

// Pipes and devices may give less than asked, so reading goes on: of 10 bytes, 4 may come first
// and 6 next. A result below count with error 0 means the end of the input; with an error set, the
// bytes before it still count.
int64_t TFile::Read(void* buffer, int64_t count, int& error) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    error = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFile::Write(const void* buffer, int64_t count, int& error) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    error = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // A write that takes nothing would repeat forever, so it is reported as a full device.
        if (n == 0) {
            error = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

// Works at the given offset and leaves the descriptor's own position alone. Unlike Write it
// returns just the error, not how much was written before it.
int TFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pwrite(m_fd, bytes + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += n;
    }
    return 0;
}

void TFile::StartWriteback(int64_t offset, int64_t count) {
    ::sync_file_range(m_fd, offset, count, SYNC_FILE_RANGE_WRITE);
}

int TFile::Resize(int64_t size) {
    return ::ftruncate(m_fd, size) == 0 ? 0 : errno;
}

int TFile::Status(TFileStatus& status) const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return errno;
    status = StatusOf(info);
    return 0;
}

int64_t TFile::Length(int& error) const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        error = errno;
        return -1;
    }
    // st_size holds the length only for regular files; for a block device it is 0, so there the
    // end is found by seeking. The old position is put back afterwards, as Read and Write go on
    // from it.
    if (S_ISREG(info.st_mode))
        return info.st_size;
    const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0 || ::lseek(m_fd, current, SEEK_SET) < 0) {
        error = errno;
        return -1;
    }
    return end;
}

int TFile::SetPermissions(unsigned permissions) {
    return ::fchmod(m_fd, permissions & 07777) == 0 ? 0 : errno;
}

int TFile::Sync() {
    // EINVAL and EROFS mean that the descriptor has nothing that can be synced, such as a pipe,
    // and count as success.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// Waits until no exclusive lock is held elsewhere; a signal during the wait only starts it again.
// The two Try calls return EWOULDBLOCK at once instead.
int TFile::LockShared() {
    int result;
    do
        result = ::flock(m_fd, LOCK_SH);
    while (result != 0 && errno == EINTR);
    return result != 0 ? errno : 0;
}

int TFile::TryLockShared() {
    return ::flock(m_fd, LOCK_SH | LOCK_NB) != 0 ? errno : 0;
}

int TFile::TryLockExclusive() {
    return ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
}

int TFile::Close() {
    if (m_fd < 0)
        return 0;
    const int result = ::close(m_fd);
    // Forgotten whatever close returned: Linux frees the descriptor even on EINTR, and closing
    // again could hit a number that another thread has just been given.
    m_fd = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

int RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

// A new or renamed entry is durable only once its folder is synced, as syncing the file does not
// cover its name.
int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The error is taken before the close below, which may change errno.
    const int result = ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
    ::close(fd);
    return result;
}

}  // namespace drovask
