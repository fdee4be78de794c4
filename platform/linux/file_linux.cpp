#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/linux/file_mode.h"

namespace drovask {

namespace {

TFileStatus StatusOf(const struct stat& info) {
    TFileStatus status;
    status.type = FileTypeOfMode(info.st_mode);
    status.permissions = info.st_mode & 07777;
    status.size = info.st_size;
    status.volume = info.st_dev;
    return status;
}

int FlagsFor(TFileOpen how) {
    switch (how) {
        case TFileOpen::Read:
            return O_RDONLY | O_CLOEXEC | O_NONBLOCK;
        case TFileOpen::CreateOrTruncate:
            return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
        case TFileOpen::CreateNew:
            return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        case TFileOpen::Append:
            return O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

}  // namespace

int ExamineFile(const std::string& path, bool followLinks, TFileStatus& status) {
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return errno;
    status = StatusOf(info);
    return 0;
}

TFile TFile::Open(const std::string& path, TFileOpen how, int& error) {
    const int fd = ::open(path.c_str(), FlagsFor(how), 0644);
    if (fd < 0) {
        error = errno;
        return TFile();
    }
    error = 0;
    // Opened without waiting (a FIFO would hold the open until somebody writes into
    // it); the transfers wait as usual.
    if (how == TFileOpen::Read)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return TFile(fd);
}

TFile::~TFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

TFile::TFile(TFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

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
        if (n == 0) {
            error = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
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
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

int TFile::Close() {
    if (m_fd < 0)
        return 0;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

int RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
    ::close(fd);
    return result;
}

}  // namespace drovask
