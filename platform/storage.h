#pragma once
// Which storage a file or device lives on: what a run needs to know so that it never
// reads or writes, through another name, the storage it is working on.
//
// Nothing here opens a path that could block (a FIFO) or change anything: paths are
// looked at with stat, loop devices through their status, the mounts through the
// system's mount table.
#include <cstdint>
#include <string>
#include <vector>

namespace drovask {

// A file as the system knows it: the file system's device number and the inode.
struct TFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const TFileId&) const = default;
};

enum class TPathKind { Missing, Regular, BlockDevice, Directory, Other };

struct TPathInfo {
    TPathKind kind = TPathKind::Missing;
    // The path's own identity; for a missing path, the device of the folder that would
    // hold it (inode 0). Both 0 when not even the folder exists.
    TFileId id;
    uint64_t blockDevice = 0;  // a block device's own number (st_rdev)
};

// Follows symbolic links, as an open of the path would.
TPathInfo DescribePath(const std::string& path);

// The block device that holds the file system with this device number (a file's
// st_dev): the number itself where it names a block device, otherwise the source of
// that file system in the mount table (btrfs and others number their file systems
// apart from their devices). 0 when no block device holds it (tmpfs, FUSE, ...).
uint64_t FileSystemBlockDevice(uint64_t fileSystemDevice);

// The whole disk a block device belongs to: the disk of a partition, a disk itself.
uint64_t WholeDiskOf(uint64_t blockDevice);

// The node under /dev for a block device number; empty when there is none.
std::string BlockDeviceName(uint64_t blockDevice);

struct TLoopBacking {
    std::string device;  // /dev/loop3
    uint64_t number = 0;
    std::string file;  // the backing file's name as the loop device records it
    TFileId fileId;
};

// The backing file of a loop device; false when the number is no attached loop device.
bool LoopBackingOf(uint64_t blockDevice, TLoopBacking& backing);

// Every attached loop device whose backing file is this file.
std::vector<TLoopBacking> LoopDevicesBackedBy(const TFileId& file);

// The mount points of the file systems mounted from the device or its partitions.
std::vector<std::string> MountPointsOf(uint64_t blockDevice);

}  // namespace drovask
