/*
 * Reads what sysfs tells about block devices, as plain text and under a root the caller may
 * choose. Listing is split in two: a first pass takes a few basic attributes per disk, and a
 * second fills in the rest for one disk, starting from the folder the first pass stored. Other
 * lookups start from a "MAJ:MIN" number and resolve its link, then go to the disk around it, up to
 * the devices built on it, or down to the disks it is built from. An attribute that cannot be read
 * is an empty string.
 */
#include "platform/sys_block.h"

#include <algorithm>
#include <filesystem>

#include "platform/linux/sysfs.h"

namespace drovask {

namespace {

namespace fs = std::filesystem;

std::string ReadAttribute(const fs::path& file) {
    return ReadSysfsAttribute(file.string());
}

// The kernel names a partition after its disk (sdb1, loop0p1, nvme0n1p2), so only
// entries that start with the disk's name are looked into: a disk's folder holds some
// thirty other entries, and a look into each costs a failed system call.
bool IsPartitionFolder(const fs::path& diskDir, const fs::directory_entry& entry) {
    // In the folder of sda, "sda1" passes the name tests and is then looked into, while "size" or
    // "queue" is turned down by name alone.
    const std::string disk = diskDir.filename().string();
    const std::string name = entry.path().filename().string();
    std::error_code error;
    return name.size() > disk.size() && name.starts_with(disk) &&
           fs::exists(entry.path() / "partition", error);
}

// Where the folder's link leads, from one look at the link (a canonical path would
// look at every component of it); its canonical path when it is no link.
fs::path ResolvedFolder(const fs::path& dir) {
    std::error_code error;
    const fs::path target = fs::read_symlink(dir, error);
    // A link /sys/block/sda to "../devices/x/block/sda" becomes /sys/devices/x/block/sda. Working
    // on the text is enough because the link's target is relative to the folder that holds it.
    if (!error)
        return (dir.parent_path() / target).lexically_normal();
    // Reached for folders from ReadSysBlockHolding, which are resolved already and so are no
    // links. An empty path means neither way worked.
    const fs::path canonical = fs::canonical(dir, error);
    return error ? fs::path() : canonical;
}

// Partitions come in the order the folder lists them, which is not by number; a caller that needs
// an order has to sort.
std::vector<TSysBlockPartitionAttributes> ReadPartitions(const fs::path& diskDir) {
    std::vector<TSysBlockPartitionAttributes> partitions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(diskDir, error)) {
        if (!IsPartitionFolder(diskDir, entry))
            continue;
        TSysBlockPartitionAttributes partition;
        partition.name = entry.path().filename().string();
        partition.dev = ReadAttribute(entry.path() / "dev");
        partition.size = ReadAttribute(entry.path() / "size");
        partitions.push_back(std::move(partition));
    }
    return partitions;
}

TSysBlockAttributes ReadBasics(const fs::path& dir) {
    TSysBlockAttributes disk;
    // ReadSysBlockDetails starts from this folder, so it must stay usable as a path.
    disk.folder = dir.string();
    disk.name = dir.filename().string();
    disk.dev = ReadAttribute(dir / "dev");
    disk.size = ReadAttribute(dir / "size");
    disk.removable = ReadAttribute(dir / "removable");
    return disk;
}

}  // namespace

std::vector<TSysBlockAttributes> ReadSysBlock(const std::string& sysRoot) {
    std::vector<TSysBlockAttributes> disks;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "block", error))
        disks.push_back(ReadBasics(entry.path()));
    return disks;
}

// Needs a disk whose folder is set, as ReadBasics does. It adds to the basic fields without
// reading them again, and replaces the partition list.
void ReadSysBlockDetails(TSysBlockAttributes& disk) {
    const fs::path dir = disk.folder;
    disk.diskseq = ReadAttribute(dir / "diskseq");
    disk.backingFile = ReadSysfsName((dir / "loop" / "backing_file").string());
    if (disk.backingFile.empty()) {
        disk.vendor = ReadAttribute(dir / "device" / "vendor");
        disk.model = ReadAttribute(dir / "device" / "model");
    }
    // A loop device has no serial number of its own nor a device below it.
    if (disk.backingFile.empty()) {
        disk.serial = ReadAttribute(dir / "serial");
        // The serial below "device" is a fallback, kept in its own field so that a caller can tell
        // the two sources apart.
        if (disk.serial.empty())
            disk.deviceSerial = ReadAttribute(dir / "device" / "serial");
    }
    disk.devicePath = ResolvedFolder(dir).string();
    disk.partitions = ReadPartitions(dir);
}

// Some devices give a hexadecimal id such as "0x1af4" here, which is no name to show, so it counts
// as no vendor.
std::string SysBlockVendor(const TSysBlockAttributes& disk) {
    return disk.vendor.starts_with("0x") ? std::string() : disk.vendor;
}

// Vendor "Acme" with model "Disk 5" gives "Acme Disk 5"; with model "Acme Disk 5" the vendor is
// not repeated. If only one of them is known it stands alone.
std::string SysBlockModel(const TSysBlockAttributes& disk) {
    const std::string vendor = SysBlockVendor(disk);
    if (vendor.empty() || disk.model.starts_with(vendor))
        return disk.model;
    if (disk.model.empty())
        return vendor;
    return vendor + " " + disk.model;
}

std::optional<TSysBlockAttributes> ReadSysBlockHolding(const std::string& number,
                                                       const std::string& sysRoot) {
    std::error_code error;
    fs::path dir = fs::canonical(fs::path(sysRoot) / "dev" / "block" / number, error);
    // An empty number needs its own test: the path would then be the "dev/block" folder itself,
    // which resolves without an error.
    if (error || number.empty())
        return std::nullopt;
    // Going to the parent works only because dir is resolved: the parent of sda1's real folder is
    // sda, that of its link would be "dev/block".
    if (fs::exists(dir / "partition", error))
        dir = dir.parent_path();
    return ReadBasics(dir);
}

namespace {

void AddHolders(const fs::path& dir, std::vector<TSysBlockHolder>& holders) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir / "holders", error)) {
        TSysBlockHolder holder;
        holder.name = entry.path().filename().string();
        // Only device-mapper holders have "dm/name"; for others, such as an md array, the mapped
        // name stays empty.
        holder.mappedName = ReadAttribute(entry.path() / "dm" / "name");
        holders.push_back(std::move(holder));
    }
}

}  // namespace

std::vector<TSysBlockHolder> ReadSysBlockHolders(const std::string& number,
                                                 const std::string& sysRoot) {
    std::vector<TSysBlockHolder> holders;
    std::error_code error;
    const fs::path dir = fs::canonical(fs::path(sysRoot) / "dev" / "block" / number, error);
    if (error || number.empty())
        return holders;
    // The device's own holders come first, then those of its partitions; a partition has none
    // below it. A holder that sits on two partitions of the disk is listed once for each.
    AddHolders(dir, holders);
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (IsPartitionFolder(dir, entry))
            AddHolders(entry.path(), holders);
    std::sort(holders.begin(), holders.end(),
              [](const TSysBlockHolder& a, const TSysBlockHolder& b) { return a.name < b.name; });
    return holders;
}

// Walks down the "slaves" links to the devices at the bottom. For dm-0 on sda2, dm-0 leads to
// sda2, which has no slaves and is a partition, so the result is "sda".
std::vector<std::string> ReadSysBlockBaseDisks(const std::string& number,
                                               const std::string& sysRoot) {
    std::vector<std::string> disks;
    std::error_code error;
    const fs::path start = fs::canonical(fs::path(sysRoot) / "dev" / "block" / number, error);
    if (error || number.empty())
        return disks;
    std::vector<fs::path> todo{start};
    std::vector<fs::path> seen;
    // Two branches may meet in one device, which seen keeps from being walked twice; the limit of
    // 256 devices bounds the walk.
    while (!todo.empty() && seen.size() < 256) {
        const fs::path dir = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), dir) != seen.end())
            continue;
        seen.push_back(dir);
        // Set once a slave resolves: a device built on others is no base disk and must not be
        // named in the result.
        bool built = false;
        for (const auto& entry : fs::directory_iterator(dir / "slaves", error)) {
            const fs::path slave = fs::canonical(entry.path(), error);
            if (!error) {
                todo.push_back(slave);
                built = true;
            }
        }
        if (built)
            continue;
        const fs::path disk = fs::exists(dir / "partition", error) ? dir.parent_path() : dir;
        disks.push_back(disk.filename().string());
    }
    // Two partitions of one disk give its name twice, and unique drops only neighbours, so the
    // sort has to come first.
    std::sort(disks.begin(), disks.end());
    disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
    return disks;
}

}  // namespace drovask
