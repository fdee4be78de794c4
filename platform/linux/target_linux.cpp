// Targets opened for unbuffered transfers that reach the medium.
//
// The main descriptor carries O_DIRECT, so every read reaches the medium and every
// write reaches the device before the call returns, with the device's own answer.
// It has no O_DSYNC: a write-through flag on every chunk costs a cache flush of the
// device per chunk, while every action already ends each writing phase with Flush,
// which puts what the device may still hold in its cache on the medium before
// anything is verified or the user is told to unplug it. O_DIRECT only moves whole logical
// sectors from sector-aligned memory, so a transfer's unaligned remainder (the last
// bytes of a temporary file that ends at 2 GiB - 1, say) goes through a second
// descriptor without O_DIRECT: writes there still use O_DSYNC, and reads first drop
// the cached pages of their range so that they too come from the medium. Where the
// file system refuses O_DIRECT altogether (tmpfs), the main descriptor is opened
// without it and every transfer takes that buffered, cache-dropping path.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/aligned_buffer.h"
#include "platform/disks.h"
#include "platform/linux/file_mode.h"
#include "platform/linux/kernel_partitions_fd.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/unique_fd.h"
#include "platform/stop_signals.h"
#include "platform/udisks.h"

namespace drovask {

namespace {

constexpr int64_t kFileSectorSize = 512;
// Keeps a single pread/pwrite below the kernel's per-call limit.
constexpr int64_t kMaxSingleTransfer = int64_t{1} << 30;

enum class Route { Direct, Buffered };

// The kernel drops only pages that lie wholly inside the advised range, so the
// range is widened to whole pages: a 300-byte tail shares its page with others.
void DropCachedPages(int fd, int64_t offset, int64_t length) {
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t first = offset / page * page;
    const int64_t end = (offset + length + page - 1) / page * page;
    ::posix_fadvise(fd, first, end - first, POSIX_FADV_DONTNEED);
}

// Whether the kernel still lists the block device with this number: it takes a disk's
// entry away when the disk goes, even while a descriptor still holds the disk open.
bool BlockDeviceListed(dev_t device) {
    const std::string entry = SysBlockFolder(device);
    return ::access(entry.c_str(), F_OK) == 0 || errno != ENOENT;
}

// A volume that no longer answers: its device went, or the server behind it (FUSE,
// a network file system) is no longer there.
bool StorageGone(int error) {
    return error == EIO || error == ENODEV || error == ENXIO || error == ENOTCONN ||
           error == ECONNABORTED || error == ESHUTDOWN;
}

// A name that no longer leads anywhere: removed, or on a volume that no longer answers.
bool NameGone(int error) {
    return error == ENOENT || error == ENOTDIR || StorageGone(error);
}

// The file behind the loop device with this number; empty for no loop device, or one
// without a file.
std::string LoopBackingFile(dev_t device) {
    return ReadSysfsName(SysBlockFolder(device) + "/loop/backing_file");
}

// Whether a loop device's file no longer answers: a name that fails with the errors of
// storage that went, or a volume whose device is no longer listed. A loop device's file
// that was only deleted still answers.
bool LoopBackingGone(const std::string& backing) {
    if (backing.empty())
        return false;
    struct stat info {};
    if (::stat(backing.c_str(), &info) != 0)
        return StorageGone(errno);
    return major(info.st_dev) != 0 && !BlockDeviceListed(info.st_dev);
}

class LinuxTarget final : public Target {
  public:
    LinuxTarget(std::string path, UniqueFd mainFd, bool directIo, UniqueFd bufferedFd,
                bool blockDevice, int64_t size, int64_t sectorSize, bool deleteOnClose)
        : m_path(std::move(path)),
          m_mainFd(std::move(mainFd)),
          m_directIo(directIo),
          m_bufferedFd(std::move(bufferedFd)),
          m_blockDevice(blockDevice),
          m_size(size),
          m_sectorSize(sectorSize),
          m_deleteOnClose(deleteOnClose) {}

    ~LinuxTarget() override {
        m_mainFd.Reset();
        m_bufferedFd.Reset();
        if (m_deleteOnClose)
            ::unlink(m_path.c_str());
    }

    int64_t Size() const override { return m_size; }

    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
        return Transfer(offset, static_cast<uint8_t*>(buffer), length, false);
    }

    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override {
        // The write path never writes into the buffer.
        return Transfer(offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length, true);
    }

    TTransfer Flush() override {
        TTransfer flushed;
        if (::fdatasync(m_mainFd.Get()) != 0) {
            flushed.error = errno;
            return flushed;
        }
        if (m_blockDevice && ::ioctl(m_mainFd.Get(), BLKFLSBUF, 0) != 0) {
            // Dropping the buffer cache needs CAP_SYS_ADMIN; the data is already on the
            // medium after fdatasync, so lacking the right is no failure of the flush.
            if (errno != EACCES && errno != EPERM)
                flushed.error = errno;
        }
        return flushed;
    }

    int Allocate(int64_t length) override {
        if (m_blockDevice || length <= 0)
            return length < 0 ? EINVAL : 0;
        if (::fallocate(m_mainFd.Get(), FALLOC_FL_KEEP_SIZE, 0, length) == 0)
            return 0;
        const int error = errno;
        // A refused reservation may have taken part of the room: a truncation to the
        // file's own size gives back every block past its end.
        struct stat info {};
        if (::fstat(m_mainFd.Get(), &info) == 0) [[maybe_unused]]
            const int ignored = ::ftruncate(m_mainFd.Get(), info.st_size);
        return error;
    }

    std::string Path() const override { return m_path; }

    // A device being pulled out fails its transfers a moment before the kernel takes it
    // away (and udev its node): the first time the target is found still there, that
    // moment is waited for, unless the device still answers: a sector it read before
    // reads again, which no device on its way out does. A device still there after that
    // is failing, not leaving, and is not waited for again.
    bool Present() const override {
        if (!StillThere())
            return false;
        if (m_presenceSettled)
            return true;
        m_presenceSettled = true;
        if (StillAnswers())
            return true;
        using namespace std::chrono_literals;
        constexpr auto kSettleTime = 300ms, kStep = 20ms;
        for (auto waited = 0ms; waited < kSettleTime; waited += kStep) {
            std::this_thread::sleep_for(kStep);
            if (!StillThere())
                return false;
        }
        return true;
    }

    TKernelPartitionsUpdate UpdateKernelPartitions(
        const std::vector<TKernelPartition>& written) override {
        if (!m_blockDevice) {
            TKernelPartitionsUpdate refused;
            refused.rereadError = ENOTBLK;
            return refused;
        }
        return UpdateKernelPartitionsOf(m_mainFd.Get(), written);
    }

  private:
    // Reads again, straight from the medium, the first sector of the last direct read
    // that worked.
    bool StillAnswers() const {
        if (m_answeredAt < 0 || !m_directIo)
            return false;
        const TransferScope scope;  // a stop signal wakes a device that hangs
        AlignedBuffer sector(static_cast<std::size_t>(m_sectorSize));
        return ::pread(m_mainFd.Get(), sector.data(), m_sectorSize, m_answeredAt) == m_sectorSize;
    }

    // A device: its entry in /sys/dev/block and its node (which udev removes) with its
    // number. A file: its name, and the device of its volume where that is a block device.
    bool StillThere() const {
        struct stat named {};
        const bool nameLeads = ::stat(m_path.c_str(), &named) == 0;
        if (!nameLeads && NameGone(errno))
            return false;
        if (m_blockDevice) {
            // A device's number and its loop file, if any, stay while it is open: both are
            // read once, at the first failure.
            if (!m_deviceKnown) {
                struct stat opened {};
                if (::fstat(m_mainFd.Get(), &opened) != 0)
                    return !NameGone(errno);
                m_device = opened.st_rdev;
                m_loopBacking = LoopBackingFile(m_device);
                m_deviceKnown = true;
            }
            return BlockDeviceListed(m_device) && (!nameLeads || named.st_rdev == m_device) &&
                   !LoopBackingGone(m_loopBacking);
        }
        // A file's descriptor asks its volume, which answers no more once it went.
        struct stat opened {};
        if (::fstat(m_mainFd.Get(), &opened) != 0)
            return !NameGone(errno);
        return major(opened.st_dev) == 0 || BlockDeviceListed(opened.st_dev);
    }

    // The leading part of a transfer that can go through O_DIRECT: whole sectors
    // from an aligned position and an aligned buffer.
    int64_t DirectLength(int64_t offset, const uint8_t* buffer, int64_t length) const {
        if (!m_directIo || offset % m_sectorSize != 0 ||
            reinterpret_cast<uintptr_t>(buffer) % static_cast<uintptr_t>(m_sectorSize) != 0)
            return 0;
        return length - length % m_sectorSize;
    }

    TTransfer Transfer(int64_t offset, uint8_t* buffer, int64_t length, bool write) {
        TTransfer moved;
        if (length < 0 || offset < 0) {
            moved.error = EINVAL;
            return moved;
        }
        const int64_t directLength = DirectLength(offset, buffer, length);
        if (directLength > 0) {
            moved = Loop(m_mainFd.Get(), Route::Direct, buffer, directLength, offset, write);
            if (moved.error == EINVAL) {
                // This file system wants a coarser alignment than the sector size
                // assumed here: go without O_DIRECT from now on, this transfer whole.
                m_directIo = false;
                moved = TTransfer{};
            } else {
                if (!write && moved.count >= m_sectorSize)
                    m_answeredAt = offset;
                if (moved.error != 0 || moved.count < directLength)
                    return moved;  // failed, or the end of the target
            }
        }
        if (moved.count < length) {
            // Without a second descriptor, the main one was opened without O_DIRECT.
            const int fd = m_bufferedFd.Valid() ? m_bufferedFd.Get() : m_mainFd.Get();
            const TTransfer rest = Loop(fd, Route::Buffered, buffer + moved.count,
                                        length - moved.count, offset + moved.count, write);
            moved.count += rest.count;
            moved.error = rest.error;
        }
        return moved;
    }

    // Moves length bytes at offset, continuing after partial transfers. The count is
    // short without an error only at the end of the target.
    TTransfer Loop(int fd, Route route, uint8_t* buffer, int64_t length, int64_t offset,
                   bool write) {
        if (route == Route::Buffered && !write)
            DropCachedPages(fd, offset, length);
        // A stop signal passed on to this thread wakes a call blocked in it.
        const TransferScope scope;
        TTransfer moved;
        int64_t& done = moved.count;
        while (done < length) {
            const int64_t step =
                length - done < kMaxSingleTransfer ? length - done : kMaxSingleTransfer;
            const ssize_t n = write ? ::pwrite(fd, buffer + done, step, offset + done)
                                    : ::pread(fd, buffer + done, step, offset + done);
            if (n < 0) {
                // A call that a stop signal interrupted gives up: the run is stopping. Any
                // other signal's interruption is made good by calling again. Transfers that
                // start after a stop (putting data back, say) run as usual.
                if (errno == EINTR && !StopSignalReceived())
                    continue;
                moved.error = errno;
                return moved;
            }
            if (n == 0) {
                if (write)
                    moved.error = ENOSPC;
                break;
            }
            done += n;
            // A direct read that stops inside a sector has met the end of a file whose
            // size is no multiple of the sector; another direct read there is refused.
            if (route == Route::Direct && n < step && (offset + done) % m_sectorSize != 0)
                break;
        }
        if (route == Route::Buffered && write)
            DropCachedPages(fd, offset, done);
        return moved;
    }

    std::string m_path;
    UniqueFd m_mainFd;
    bool m_directIo;
    UniqueFd m_bufferedFd;
    bool m_blockDevice;
    int64_t m_size;
    int64_t m_sectorSize;
    bool m_deleteOnClose;
    mutable bool m_presenceSettled = false;  // Present() waited once for a device leaving
    int64_t m_answeredAt = -1;               // a sector that a direct read moved; -1: none yet
    mutable bool m_deviceKnown = false;      // StillThere read the two below
    mutable dev_t m_device = 0;
    mutable std::string m_loopBacking;
};

int OpenFd(const std::string& path, int flags) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR && !StopSignalReceived());
    return fd;
}

class CreatedFileGuard {
  public:
    explicit CreatedFileGuard(std::string path) : m_path(std::move(path)) {}
    ~CreatedFileGuard() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    CreatedFileGuard(const CreatedFileGuard&) = delete;
    CreatedFileGuard& operator=(const CreatedFileGuard&) = delete;
    void Keep() { m_path.clear(); }

  private:
    std::string m_path;
};

// The file offset alignment that O_DIRECT needs on this file's file system, where
// the kernel tells it (a file system on a 4096-byte-sector disk needs 4096).
int64_t FileDirectAlignment(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
        (info.stx_mask & STATX_DIOALIGN) && info.stx_dio_offset_align > kFileSectorSize)
        return info.stx_dio_offset_align;
    return kFileSectorSize;
}

OpenResult Failure(int error) {
    OpenResult result;
    result.error = error;
    return result;
}

// A path that names something no run may use (a FIFO would even block the open).
OpenResult WrongKind(mode_t mode, bool regularOnly) {
    OpenResult result = Failure(regularOnly ? EINVAL : ENOTBLK);
    result.fileType = FileTypeOfMode(mode);
    return result;
}

}  // namespace

OpenResult OpenTargetPath(const std::string& path, const OpenFlags& flags) {
    // Decide by what the path is before opening: a FIFO would block the open, and
    // O_EXCL, O_CREAT and O_TRUNC mean different things for devices and files.
    struct stat before {};
    const bool exists =
        (flags.noFollow ? ::lstat(path.c_str(), &before) : ::stat(path.c_str(), &before)) == 0;
    if (!exists && (errno != ENOENT || !flags.create))
        return Failure(errno);
    if (exists && (S_ISLNK(before.st_mode) || S_ISDIR(before.st_mode))) {
        OpenResult refused = Failure(S_ISLNK(before.st_mode) ? ELOOP : EISDIR);
        refused.fileType = FileTypeOfMode(before.st_mode);  // so that the message names the kind
        return refused;
    }
    if (exists && !S_ISREG(before.st_mode) && (flags.regularOnly || !S_ISBLK(before.st_mode)))
        return WrongKind(before.st_mode, flags.regularOnly);
    const bool blockDevice = exists && S_ISBLK(before.st_mode);

    int common = (flags.write ? O_RDWR : O_RDONLY) | O_DSYNC | (flags.noFollow ? O_NOFOLLOW : 0);
    if (blockDevice && flags.exclusive)
        common |= O_EXCL;
    int first = common;
    if (!blockDevice && flags.create)
        first |= O_CREAT | O_TRUNC;

    bool directIo = true;
    UniqueFd mainFd(OpenFd(path, (first & ~O_DSYNC) | O_DIRECT));  // buffered only with O_DSYNC
    UniqueFd bufferedFd;
    if (!mainFd.Valid() && blockDevice && (errno == EACCES || errno == EPERM)) {
        // Not allowed to open the node: the disk service may open it for us.
        UDisksOpenResult granted =
            OpenDeviceThroughUDisks(path, flags.write, (common & O_EXCL) | O_DIRECT);
        if (granted.fd < 0) {
            OpenResult refused = Failure(EACCES);
            refused.errorText = granted.errorText;
            return refused;
        }
        mainFd = UniqueFd(granted.fd);
        UDisksOpenResult second = OpenDeviceThroughUDisks(path, flags.write, O_DSYNC);
        if (second.fd < 0) {
            OpenResult refused = Failure(EACCES);
            refused.errorText = second.errorText;
            return refused;
        }
        bufferedFd = UniqueFd(second.fd);
    }
    if (!mainFd.Valid() && errno == EINVAL) {
        directIo = false;
        mainFd = UniqueFd(OpenFd(path, first));
    }
    if (!mainFd.Valid()) {
        const int error = errno;
        if (!exists)
            ::unlink(path.c_str());  // an O_DIRECT refusal may come after the creation
        return Failure(error);
    }
    // A file created here is removed again when the open fails after all.
    CreatedFileGuard created(exists ? std::string() : path);

    // The path may have changed between stat and open; trust only the open file.
    struct stat opened {};
    if (::fstat(mainFd.Get(), &opened) != 0)
        return Failure(errno);
    if (S_ISBLK(opened.st_mode) != blockDevice ||
        (!S_ISBLK(opened.st_mode) && !S_ISREG(opened.st_mode)))
        return WrongKind(opened.st_mode, flags.regularOnly);

    int64_t size = opened.st_size;
    int64_t sectorSize = FileDirectAlignment(mainFd.Get());
    if (blockDevice) {
        uint64_t bytes = 0;
        int logicalSector = 0;
        if (::ioctl(mainFd.Get(), BLKGETSIZE64, &bytes) != 0)
            return Failure(errno);
        if (::ioctl(mainFd.Get(), BLKSSZGET, &logicalSector) == 0 && logicalSector > 0)
            sectorSize = logicalSector;
        size = static_cast<int64_t>(bytes);
    }

    // The second descriptor, for unaligned remainders. No O_EXCL: the main
    // descriptor already holds the device, and a second exclusive open would fail.
    if (directIo && !bufferedFd.Valid()) {
        bufferedFd = UniqueFd(OpenFd(path, (common & ~O_EXCL)));
        if (!bufferedFd.Valid())
            return Failure(errno);
    }

    created.Keep();
    OpenResult result;
    result.target = std::make_unique<LinuxTarget>(path, std::move(mainFd), directIo,
                                                  std::move(bufferedFd), blockDevice, size,
                                                  sectorSize, flags.deleteOnClose && !blockDevice);
    return result;
}

}  // namespace drovask
