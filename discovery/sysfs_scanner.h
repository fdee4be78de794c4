#pragma once
// The kernel's block devices as /sys/block shows them. The sysfs root and the
// device folder are parameters, so that a small fake tree can stand in for /sys.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/device_records.h"

namespace drovask {

struct TSysBlockPartition {
    std::string device;  // /dev/sdb1
    std::string number;  // "8:17", as the dev attribute gives it
    int64_t size = 0;    // bytes
};

struct TSysBlockDisk {
    std::string name;    // sdb
    std::string device;  // /dev/sdb
    std::string number;  // "8:16"
    int64_t size = 0;    // bytes; 0 when there is no medium
    bool removable = false;
    std::vector<TSysBlockPartition> partitions;
};

// Every disk under sysRoot/block, by name. Devices that are not there (an unattached
// loop device, an empty zram or nbd slot: no medium and not removable) are left out.
std::vector<TSysBlockDisk> ScanSysBlock(const std::string& sysRoot = "/sys",
                                        const std::string& devRoot = "/dev");

// The disk list's records without the disk service: removable media type from the
// removable attribute, the size from the size attribute, no size without a medium.
std::vector<TProbedDisk> ProbedDisksFromSysfs(const std::vector<TSysBlockDisk>& disks);

struct TVolumeContents {
    bool readable = false;  // opened, with a medium
    std::string fileSystem;
    std::string label;
};
// mountPoint is empty when the volume is not mounted.
using TVolumeExaminer =
    std::function<TVolumeContents(const std::string& device, const std::string& mountPoint)>;

// Opens the device and probes it for a file system and label. A user who may not
// read the device gets what udev recorded about it (udevDataDir/b<major>:<minor>);
// failing that, a mounted volume still has the file system the mount table names.
TVolumeContents ExamineVolume(const std::string& device, const std::string& mountPoint,
                              const std::string& udevDataDir = "/run/udev/data");

// The file system and label in a udev database record; not readable when the record
// names no file system.
TVolumeContents VolumeContentsFromUdevRecord(const std::string& record);

// Mount points by device number ("8:17"); the first mount of a device counts.
using TMountPoints = std::function<std::string(const std::string& number)>;
TMountPoints SystemMountPoints();

// The partitions of every disk, or the disk itself where it has none.
std::vector<TVolumeRecord> VolumesFromSysfs(const std::vector<TSysBlockDisk>& disks,
                                            const TVolumeExaminer& examine,
                                            const TMountPoints& mountPoints);

}  // namespace drovask
