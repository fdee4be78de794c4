/*
 * Implements the two homes for the disk's bytes, memory pieces and a backing file. Reads and
 * writes loop until the whole request is done and report failure as a negative errno, so a write
 * that fails midway may leave its first part stored.
 */
#include "tools/faultdisk/storage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace drovask::faultdisk {

// Rounds up so that a partial last piece gets a slot: 1.5 MiB needs 2. Only null pointers are
// created here.
MemoryStorage::MemoryStorage(std::uint64_t size) : m_pieces((size + kPieceSize - 1) / kPieceSize) {}

// The index is not checked, so the caller must keep the range inside the size.
int MemoryStorage::Read(std::uint64_t offset, unsigned char* data, std::size_t length) {
    while (length > 0) {
        const std::size_t index = offset / kPieceSize;
        const std::size_t within = offset % kPieceSize;
        // Stops at the end of the piece. For offset 1048570 and length 10, the first round copies
        // 6 bytes from piece 0 and the second 4 from piece 1.
        const std::size_t n = std::min(length, kPieceSize - within);
        if (m_pieces[index])
            std::memcpy(data, m_pieces[index].get() + within, n);
        else
            std::memset(data, 0, n);
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

int MemoryStorage::Write(std::uint64_t offset, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const std::size_t index = offset / kPieceSize;
        const std::size_t within = offset % kPieceSize;
        const std::size_t n = std::min(length, kPieceSize - within);
        if (!m_pieces[index]) {
            // The trailing () zeroes the piece, because bytes around the written part must still
            // read as zeros. The nothrow form lets exhausted memory come back as -ENOMEM instead
            // of an exception.
            m_pieces[index].reset(new (std::nothrow) unsigned char[kPieceSize]());
            if (!m_pieces[index])
                return -ENOMEM;
        }
        std::memcpy(m_pieces[index].get() + within, data, n);
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

// An existing file keeps its contents, and one longer than size is not cut.
FileStorage::FileStorage(const std::string& path, std::uint64_t size) {
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw std::runtime_error("cannot open backing file " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand.
        close(m_fd);
        throw std::runtime_error("backing file " + path + " is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) < size && ftruncate(m_fd, size) != 0) {
        // Saved first because close may change errno.
        const int error = errno;
        close(m_fd);
        throw std::runtime_error("cannot extend backing file " + path + ": " +
                                 std::strerror(error));
    }
}

FileStorage::~FileStorage() {
    close(m_fd);
}

int FileStorage::Read(std::uint64_t offset, unsigned char* data, std::size_t length) {
    while (length > 0) {
        // pread takes its own offset, so no file position is shared between calls. It may return
        // fewer bytes than asked, and the loop then fetches the rest.
        const ssize_t n = pread(m_fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0) {  // shortened behind our back: the rest reads as zeros
            std::memset(data, 0, length);
            return 0;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

int FileStorage::Write(std::uint64_t offset, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = pwrite(m_fd, data, length, offset);
        // A signal that interrupts the call before any byte is written is no failure, so the same
        // part is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

int FileStorage::Flush() {
    return fsync(m_fd) == 0 ? 0 : -errno;
}

}  // namespace drovask::faultdisk
