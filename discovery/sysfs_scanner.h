#pragma once
// The kernel's block devices as /sys/block shows them, and what udev recorded about
// them. The sysfs root, the device folder and udev's records are parameters, so that a
// small fake tree and a table of records can stand in for the system's.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/device_records.h"
#include "platform/udev_record.h"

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
    bool external = false;  // reached over USB or FireWire
    std::string diskseq;    // the kernel's sequence number of the medium; empty when unknown
    std::string caption;    // vendor and model, or a loop device's backing file
    std::string vendor;     // empty when sysfs names none (a loop device) or only a number
    // The connection as the disk list names it: "USB", "IEEE1394", "SDIO" or "LOOP"; empty
    // for a disk on the machine's own bus (SATA, NVMe, virtio).
    std::string bus;
    std::string serial;  // empty when neither sysfs nor udev tell it
    std::vector<TSysBlockPartition> partitions;
};

// Every disk under sysRoot/block, by name. Devices that are not there (an unattached
// loop device, an empty zram or nbd slot: no medium and not removable) are left out.
std::vector<TSysBlockDisk> ScanSysBlock(const std::string& sysRoot = "/sys",
                                        const std::string& devRoot = "/dev",
                                        const TUdevRecords& udevRecords = SystemUdevRecords());

// Only the disk that holds the block device with this number ("8:17" finds sdb),
// found through sysRoot/dev/block without looking at any other device.
std::vector<TSysBlockDisk> ScanDiskHolding(const std::string& number,
                                           const std::string& sysRoot = "/sys",
                                           const std::string& devRoot = "/dev",
                                           const TUdevRecords& udevRecords = SystemUdevRecords());

// The disk list's records without the disk service: removable media type from the
// removable attribute, the size from the size attribute, no size without a medium.
std::vector<TProbedDisk> ProbedDisksFromSysfs(const std::vector<TSysBlockDisk>& disks);

struct TVolumeContents {
    bool readable = false;  // opened, with a medium
    std::string fileSystem;
    std::string label;
    bool noAnswer = false;  // the probe did not end within its time limit
};

// One volume to examine: its node, number and medium, and its mount if it has one.
struct TVolumeQuery {
    std::string device;
    std::string number;   // "8:17"
    std::string diskseq;  // of the disk it is on
    std::string mountPoint;
};

// Tells the contents of every volume, in the order asked.
using TVolumeExaminer =
    std::function<std::vector<TVolumeContents>(const std::vector<TVolumeQuery>& volumes)>;

// An examiner that asks one volume at a time.
TVolumeExaminer ExamineEach(std::function<TVolumeContents(const TVolumeQuery& volume)> examine);

// The system's examiner: what udev recorded for a volume where that record belongs to
// the medium now in the drive and is newer than the last write through its device
// node; libblkid probes for the others, all at once and for at
// most probeLimitMs. A user who may not read a device gets udev's record even when it
// cannot be shown to be current, or the mount table's file system.
TVolumeExaminer SystemVolumeExaminer(int probeLimitMs = 120,
                                     TUdevRecords udevRecords = SystemUdevRecords());

// One volume examined as above (by itself).
TVolumeContents ExamineVolume(const std::string& device, const std::string& mountPoint);

// The file system and label in a udev record; not readable when the record names no file
// system.
TVolumeContents VolumeContentsFromUdevRecord(const TUdevRecord& record);

// The mounts by device number ("8:17"); the first mount of a device counts.
struct TMountFacts {
    std::string mountPoint;
    bool readOnly = false;
};
using TMountPoints = std::function<TMountFacts(const std::string& number)>;
TMountPoints SystemMountPoints();

// The partitions of every disk, or the disk itself where it has none.
std::vector<TVolumeRecord> VolumesFromSysfs(const std::vector<TSysBlockDisk>& disks,
                                            const TVolumeExaminer& examine,
                                            const TMountPoints& mountPoints);

}  // namespace drovask
