#pragma once
// Operating-system queries and opens that target access needs. The rules built on
// them (paths, sizes, limits, warnings) live in engine/target_access.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_type.h"
#include "platform/target.h"

namespace drovask {

struct OpenFlags {
    bool write = false;
    // Block devices only: O_EXCL, refused while anything holds the device (a mount).
    bool exclusive = false;
    // Regular files only: create or truncate the file (CREATE_ALWAYS).
    bool create = false;
    // Regular files only: unlink the file when the target is destroyed.
    bool deleteOnClose = false;
    // Refuse a path that is a symbolic link (ELOOP): a file of a fixed name on a
    // volume the user brought must not lead the run to some other file.
    bool noFollow = false;
    // Refuse anything but a regular file (a device node of the temporary file's name).
    bool regularOnly = false;
};

struct OpenResult {
    std::unique_ptr<Target> target;  // null on failure
    int error = 0;                   // errno when target is null
    std::string errorText;           // a message of the disk service that refused, if it was asked
    // The kind of a path refused for what it is, None otherwise.
    TFileType fileType = TFileType::None;
};

// Opens a block device or regular file for unbuffered, write-through transfers. A
// device node that this user may not open is opened through the disk service
// (UDisks2), which asks the user for authorisation.
OpenResult OpenTargetPath(const std::string& path, const OpenFlags& flags);

struct DiskGeometry {
    uint64_t cylinders = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
};

// Geometry of the device behind a path: HDIO_GETGEO and BLKSSZGET, or 255 heads and
// 63 sectors per track with cylinders from the size where the device has none
// (loop devices, regular files). Fails only when the path cannot be examined.
bool QueryGeometry(const std::string& path, DiskGeometry& geometry, int& error);

// Size in bytes: BLKGETSIZE64 for a block device, the file size for a regular file.
bool QuerySize(const std::string& path, int64_t& size, int& error);

// statvfs of a mounted directory: bytes free to this user and the volume's total.
bool QueryFreeSpace(const std::string& mountPoint, int64_t& available, int64_t& total, int& error);

struct VolumeSpace {
    int64_t available = 0;  // free to this user (f_bavail)
    int64_t free = 0;       // free on the volume, the reserve included (f_bfree)
    int64_t total = 0;      // size of the volume's data area (f_blocks)
};
bool QueryVolumeSpace(const std::string& mountPoint, VolumeSpace& space, int& error);

// The file-system name of the volume mounted at mountPoint, as the system shows it
// ("FAT16", "FAT32", "exFAT", "NTFS", "ext4"). Empty when it cannot be told.
std::string FileSystemNameOfMount(const std::string& mountPoint);

// The file-system name on a block device or image file, read by libblkid.
std::string FileSystemNameOfDevice(const std::string& devicePath);

// Probes a block device or image file for a file system: its name as above and its
// label (empty when it has none). False when no single file system is found there.
bool ProbeVolume(const std::string& device, std::string& fsName, std::string& label);

struct MountEntry {
    std::string source;      // device node as mounted, e.g. /dev/loop3p1
    std::string mountPoint;  // e.g. /media/stick
    std::string fsType;      // kernel type, e.g. vfat
    uint32_t major = 0, minor = 0;
    bool readOnly = false;  // mounted "ro" (no file can be written there)
};

std::vector<MountEntry> ReadMounts();

// The mount whose mount point is the longest prefix of path (the volume holding it).
bool FindMountOf(const std::string& path, MountEntry& mount);

// The file systems mounted from the device or from any of its partitions, in the
// order of the mount table.
std::vector<MountEntry> MountsOf(const std::string& devicePath);

// Unmounts every file system mounted from the device or from any of its partitions,
// adding each one unmounted to `unmounted` when given. Returns false with errno when
// one of them stays mounted.
bool UnmountAllOf(const std::string& devicePath, int& error,
                  std::vector<MountEntry>* unmounted = nullptr);

// Asks the kernel to re-read the partition table (BLKRRPART). False for non-disks.
bool RereadPartitions(const std::string& devicePath, int& error);

bool IsBlockDevice(const std::string& path);

// Whether a block device refuses every write (BLKROGET: a write-protected card, a
// read-only loop device). False for anything else, and when it cannot be told.
bool IsReadOnlyBlockDevice(const std::string& path);

}  // namespace drovask
