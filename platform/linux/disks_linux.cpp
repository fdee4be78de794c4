// Size, geometry and free-space queries, and the partition re-read.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <thread>

#include "platform/disks.h"
#include "platform/linux/unique_fd.h"

namespace drovask {

namespace {

// Geometry for disks and image files whose driver reports none. At 255 * 63 * 512 = 8225280 bytes
// a cylinder, 1000000000 bytes make 121 cylinders.
constexpr uint32_t kFallbackHeads = 255;
constexpr uint32_t kFallbackSectorsPerTrack = 63;
constexpr uint32_t kFallbackBytesPerSector = 512;

// Opens a path only to ask about it; O_NONBLOCK keeps a drive without a medium
// from stalling the open.
UniqueFd OpenForQuery(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// Works on devices and on image files alike. Neither a failed fstat nor a failed ioctl changes
// size, and error is written only on failure.
bool SizeOfOpen(int fd, int64_t& size, int& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return false;
    }
    // fstat gives no useful st_size for a block device, so only other files are answered from it;
    // a device is asked through BLKGETSIZE64 below.
    if (!S_ISBLK(info.st_mode)) {
        size = info.st_size;
        return true;
    }
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        error = errno;
        return false;
    }
    size = static_cast<int64_t>(bytes);
    return true;
}

}  // namespace

// The answer is gathered in a local and handed over at the end, so a failure leaves the caller's
// geometry as it was. A failed open or size query is an error, while a failed sector or geometry
// ioctl just keeps the fallback values.
bool QueryGeometry(const std::string& path, DiskGeometry& geometry, int& error) {
    const UniqueFd fd = OpenForQuery(path);
    if (!fd.Valid()) {
        error = errno;
        return false;
    }
    int64_t size = 0;
    if (!SizeOfOpen(fd.Get(), size, error))
        return false;

    DiskGeometry result;
    result.tracksPerCylinder = kFallbackHeads;
    result.sectorsPerTrack = kFallbackSectorsPerTrack;
    result.bytesPerSector = kFallbackBytesPerSector;
    int logicalSector = 0;
    if (::ioctl(fd.Get(), BLKSSZGET, &logicalSector) == 0 && logicalSector > 0)
        result.bytesPerSector = static_cast<uint32_t>(logicalSector);
    hd_geometry hd{};
    // Heads and sectors are taken as a pair or not at all. A zero in either would make
    // cylinderBytes zero and the division below invalid.
    if (::ioctl(fd.Get(), HDIO_GETGEO, &hd) == 0 && hd.heads > 0 && hd.sectors > 0) {
        result.tracksPerCylinder = hd.heads;
        result.sectorsPerTrack = hd.sectors;
    }
    // hd_geometry's 16-bit cylinder count overflows on any disk above 8 GB.
    const uint64_t cylinderBytes =
        uint64_t{result.tracksPerCylinder} * result.sectorsPerTrack * result.bytesPerSector;
    // Integer division drops a last partial cylinder, so the cylinders may cover slightly less
    // than the size.
    result.cylinders = static_cast<uint64_t>(size) / cylinderBytes;
    geometry = result;
    return true;
}

bool QuerySize(const std::string& path, int64_t& size, int& error) {
    const UniqueFd fd = OpenForQuery(path);
    if (!fd.Valid()) {
        error = errno;
        return false;
    }
    return SizeOfOpen(fd.Get(), size, error);
}

// The available figure comes from f_bavail, which leaves out blocks reserved for privileged users.
// Both outputs are written only on success.
bool QueryFreeSpace(const std::string& mountPoint, int64_t& available, int64_t& total, int& error) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    // statvfs counts blocks in units of f_frsize, not f_bsize: 1000 blocks of 4096 make 4096000
    // bytes. Widening before the multiplication keeps large volumes from overflowing a narrower
    // type.
    available = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    total = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
    return true;
}

// Tells available from free: f_bfree includes the reserved blocks that f_bavail leaves out, so
// free can be the larger of the two.
bool QueryVolumeSpace(const std::string& mountPoint, VolumeSpace& space, int& error) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    const auto bytes = [&](fsblkcnt_t blocks) {
        return static_cast<int64_t>(blocks) * static_cast<int64_t>(info.f_frsize);
    };
    space.available = bytes(info.f_bavail);
    space.free = bytes(info.f_bfree);
    space.total = bytes(info.f_blocks);
    return true;
}

bool RereadPartitions(const std::string& devicePath, int& error) {
    const UniqueFd fd = OpenForQuery(devicePath);
    if (!fd.Valid()) {
        error = errno;
        return false;
    }
    // Right after an unmount the kernel may still be closing the file system's
    // partition in the background, and the re-read is refused with EBUSY meanwhile.
    using namespace std::chrono_literals;
    constexpr auto kSettleTime = 1000ms, kStep = 20ms;
    // Counts the sleeps, not the time spent in the ioctl: 50 sleeps of 20 ms allow 51 attempts
    // before EBUSY is reported. Other errors end the loop at once.
    for (auto waited = 0ms;; waited += kStep) {
        if (::ioctl(fd.Get(), BLKRRPART) == 0)
            return true;
        if (errno != EBUSY || waited >= kSettleTime) {
            error = errno;
            return false;
        }
        std::this_thread::sleep_for(kStep);
    }
}

// stat follows links, so a link to a device node counts as a block device. A path that cannot be
// examined gives false.
bool IsBlockDevice(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

// True needs a successful BLKROGET with a non-zero answer. False therefore also covers a path that
// is no block device and a device that could not be opened or asked.
bool IsReadOnlyBlockDevice(const std::string& path) {
    if (!IsBlockDevice(path))
        return false;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    int readOnly = 0;
    return fd.Valid() && ::ioctl(fd.Get(), BLKROGET, &readOnly) == 0 && readOnly != 0;
}

}  // namespace drovask
