#include "images/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace drovask {

ImageFile::ImageFile(int fd, std::string path, int error)
    : m_fd(fd), m_path(std::move(path)), m_lastError(error) {}

ImageFile ImageFile::Create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EImageFileError(errno, "cannot create " + path);
    ImageFile file(fd, path, 0);
    // Saving "into" a disk would overwrite it without the question that every run
    // asks before it destroys a device's data; a disk is written by loading an image.
    // Opening wrote nothing: O_TRUNC does not touch a block device.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode))
        throw EImageFileError(EPERM, path + " is a block device, not an image file");
    return file;
}

ImageFile ImageFile::OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EImageFileError(errno, "cannot open " + path);
    ImageFile file(fd, path, 0);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        throw EImageFileError(EISDIR, path + " is a directory");
    return file;
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_lastError(other.m_lastError),
      m_deleteOnDestroy(other.m_deleteOnDestroy) {
    other.m_fd = -1;
    other.m_deleteOnDestroy = false;
}

ImageFile::~ImageFile() {
    Close();
    if (m_deleteOnDestroy && !m_path.empty())
        ::unlink(m_path.c_str());
}

void ImageFile::DeleteOnDestroy() {
    struct stat info {};
    m_deleteOnDestroy = m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
}

int64_t ImageFile::Read(void* buffer, int64_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    m_lastError = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t ImageFile::Write(const void* buffer, int64_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    m_lastError = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            break;
        }
        if (n == 0) {
            m_lastError = ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

int64_t ImageFile::Length() {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        m_lastError = errno;
        return -1;
    }
    if (S_ISREG(info.st_mode))
        return info.st_size;
    // A block device given as the image: its length is where its end lies.
    const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0 || ::lseek(m_fd, current, SEEK_SET) < 0) {
        m_lastError = errno;
        return -1;
    }
    return end;
}

bool ImageFile::SyncAndClose() {
    if (m_fd < 0)
        return false;
    bool good = true;
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        m_lastError = errno;
        good = false;
    }
    if (::close(m_fd) != 0 && errno != EINTR && good) {
        m_lastError = errno;
        good = false;
    }
    m_fd = -1;
    return good;
}

void ImageFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace drovask
