#pragma once
// What the platform tells about volumes and disks, and the texts the two target
// lists show for them.
#include <cstdint>
#include <optional>
#include <string>

namespace drovask {

// A block device holding (or able to hold) a file system: a partition, or a whole
// disk without a partition table.
struct TVolumeRecord {
    std::string device;      // /dev/sdb1
    std::string mountPoint;  // empty when not mounted
    bool removable = false;  // the disk it belongs to has removable media
    bool readable = false;   // the device could be opened and has a medium
    std::string label;
    std::string fileSystem;     // "FAT32", "ext4", ...; empty when none was found
    bool noAnswer = false;      // the device did not answer the probe in time
    bool readOnly = false;      // mounted read-only
    int64_t size = 0;           // bytes; 0 when unknown
    std::string disk{};         // the disk it is on, e.g. /dev/sdb; empty when unknown
    std::string diskCaption{};  // that disk's vendor and model, or its backing file
    // What tells this volume apart from another on the same node (a medium changed)
    // and finds it again on another node after a replug; empty when unknown.
    std::string diskseq{};
    std::string hardwareKey{};
};

enum class TDiskKind { Removable, External, Fixed };

// A disk as the system's disk service reports it.
struct TDiskRecord {
    std::string device;  // /dev/sdb
    std::string caption;
    std::string interfaceType;    // "USB", ...; empty when unknown
    std::optional<int64_t> size;  // absent without a medium
    TDiskKind kind = TDiskKind::Fixed;
    std::string diskseq{};      // as for a volume
    std::string hardwareKey{};  // the drive's serial, or its model and size
    std::string vendor{};       // the drive's vendor alone; empty when unknown
};

// A disk's media type, numbered as the system's list of media types numbers them
// (1 to 10 are floppy formats, which no scan of the block devices reports).
enum class TMediaType : uint32_t { RemovableMedia = 11, FixedMedia = 12 };

// A disk found by scanning the kernel's block devices.
struct TProbedDisk {
    std::string device;
    int64_t size = -1;  // negative: the device is there but has no medium
    TMediaType mediaType = TMediaType::FixedMedia;
    bool external = false;  // on USB or FireWire: listed like removable media
    std::string caption{};  // vendor and model, or a loop device's backing file
    std::string diskseq{};
    std::string hardwareKey{};
    std::string vendor{};  // the vendor alone; empty when unknown
    // The connection as a disk of the disk service names it ("USB", "LOOP"); empty when
    // the kernel tells none of those.
    std::string bus{};
};

// The root path: the mount point with a trailing "/", or the device node.
std::string VolumeRootPath(const TVolumeRecord& volume);

// " - " followed by the label and file system, or the no-media text.
std::string VolumeDescription(const TVolumeRecord& volume);
std::string DiskDescription(const TDiskRecord& disk);
std::string ProbedDiskDescription(const TProbedDisk& disk);

std::string VolumeItemText(const TVolumeRecord& volume);
std::string DiskItemText(const TDiskRecord& disk);
std::string ProbedDiskItemText(const TProbedDisk& disk);

}  // namespace drovask
