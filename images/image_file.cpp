#include "images/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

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

namespace {

// Names of the temporary file: the image's own name, hidden, with a random ending.
std::string TemporaryName(const std::filesystem::path& finalPath) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string name = ".";
    name.append(finalPath.filename().string().substr(0, 200)).append(".");
    for (int i = 0; i < 8; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return (finalPath.parent_path() / name).string();
}

void SyncFolder(const std::filesystem::path& folder, int& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return;
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    ::close(fd);
}

}  // namespace

ImageFile ImageFile::CreateReplacing(const std::string& path) {
    namespace fs = std::filesystem;
    // Through links to the file they name: that file is the one replaced, in its folder.
    std::error_code ignored;
    fs::path finalPath = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    if (finalPath.empty())
        finalPath = path;
    struct stat existing {};
    const bool exists = ::lstat(finalPath.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT)
        throw EImageFileError(errno, "cannot examine " + path);
    if (exists && !S_ISREG(existing.st_mode))
        throw EImageFileError(EEXIST, path + " is no regular file", existing.st_mode & S_IFMT);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName(finalPath);
        // O_EXCL creates a new file or fails, also where a link lies in the way.
        const int fd =
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw EImageFileError(errno, "cannot create " + temporary);
        ImageFile file(fd, temporary, 0);
        file.m_finalPath = finalPath.string();
        file.m_deleteOnDestroy = true;
        // The new image keeps the permissions of the one it replaces.
        if (exists)
            ::fchmod(fd, existing.st_mode & 07777);
        return file;
    }
    throw EImageFileError(EEXIST, "no free temporary name beside " + path);
}

ImageFile ImageFile::OpenForReading(const std::string& path) {
    // Looked at before it is opened, and opened without waiting: a FIFO would hold
    // the open (or the first read) until somebody writes into it.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        throw EImageFileError(EINVAL, path + " is no regular file", before.st_mode & S_IFMT);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw EImageFileError(errno, "cannot open " + path);
    ImageFile file(fd, path, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw EImageFileError(errno, "cannot examine " + path);
    if (!S_ISREG(info.st_mode))
        throw EImageFileError(EINVAL, path + " is no regular file", info.st_mode & S_IFMT);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_finalPath(std::move(other.m_finalPath)),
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
    // A device opened by Create (tests write into /dev/full): its length is where its end lies.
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

bool ImageFile::Commit() {
    if (!SyncAndClose())
        return false;
    if (m_finalPath.empty())
        return true;
    if (::rename(m_path.c_str(), m_finalPath.c_str()) != 0) {
        m_lastError = errno;
        return false;
    }
    m_deleteOnDestroy = false;
    m_path = m_finalPath;
    // The new name on the medium too, not only the data.
    int error = 0;
    SyncFolder(std::filesystem::path(m_finalPath).parent_path(), error);
    if (error != 0) {
        m_lastError = error;
        return false;
    }
    return true;
}

void ImageFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace drovask
