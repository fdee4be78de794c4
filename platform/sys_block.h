#pragma once
// The kernel's block devices as its sysfs tree shows them, as the texts their attribute
// files hold (a trailing newline and blanks trimmed; empty where a file is missing).
// Making sense of them is the caller's. The root is a parameter, so that a small fake
// tree can stand in for the system's.
#include <optional>
#include <string>
#include <vector>

namespace drovask {

struct TSysBlockPartitionAttributes {
    std::string name;  // sdb1
    std::string dev;   // "8:17"
    std::string size;  // in 512-byte units
};

// The folder, name, number, size and removable flag are read for every device; the
// rest by ReadSysBlockDetails, for the devices worth it (there may be dozens of
// unattached loop devices), and only where the caller can use it.
struct TSysBlockAttributes {
    std::string folder;  // the device's folder in the tree
    std::string name;    // sdb
    std::string dev;     // "8:16"
    std::string size;    // in 512-byte units
    std::string removable;
    std::string diskseq;
    std::string backingFile;   // a loop device's
    std::string vendor;        // of a device without a backing file
    std::string model;         // likewise
    std::string serial;        // the disk's own
    std::string deviceSerial;  // its device's, where the disk has none of its own
    std::string devicePath;    // where the disk sits in the device tree (through its bus)
    std::vector<TSysBlockPartitionAttributes> partitions;  // in no particular order
};

// Every block device under sysRoot, in no particular order.
std::vector<TSysBlockAttributes> ReadSysBlock(const std::string& sysRoot);

// The other attributes and the partitions of a device that ReadSysBlock listed.
void ReadSysBlockDetails(TSysBlockAttributes& disk);

// The vendor as a disk's name shows it: empty where sysfs gives a bus number ("0x1af4"),
// which names nobody.
std::string SysBlockVendor(const TSysBlockAttributes& disk);

// "SanDisk Cruzer": the shown vendor and the model, without repeating a vendor that the
// model already names; empty for a device without either (a loop device).
std::string SysBlockModel(const TSysBlockAttributes& disk);

// The disk that holds the block device with this number ("8:17" finds sdb), as
// ReadSysBlock lists it, without looking at any other device; nothing when there is none.
std::optional<TSysBlockAttributes> ReadSysBlockHolding(const std::string& number,
                                                       const std::string& sysRoot);

// A block device the kernel has built on another (a device-mapper or RAID device), as
// the other's holders folder lists it. It keeps the other from being opened exclusively.
struct TSysBlockHolder {
    std::string name;        // dm-0, md127
    std::string mappedName;  // a device-mapper device's own name (vg-data), else empty
};

// The holders of the block device with this number and of its partitions, by name;
// nothing when there are none or the device is not there.
std::vector<TSysBlockHolder> ReadSysBlockHolders(const std::string& number,
                                                 const std::string& sysRoot);

// The whole disks under the block device with this number: the disk itself, the disk of
// a partition, or those a device-mapper or RAID device is built on (its slaves, followed
// down to the disks), by name and sorted; nothing when the device is not there.
std::vector<std::string> ReadSysBlockBaseDisks(const std::string& number,
                                               const std::string& sysRoot);

}  // namespace drovask
