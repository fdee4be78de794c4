// Which storage a path lives on: stat, /sys/dev/block, the loop devices' status and
// /proc/self/mountinfo.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/disks.h"
#include "platform/linux/device_node.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/unique_fd.h"
#include "platform/storage.h"

namespace drovask {

namespace {

// Turns the text of a "dev" attribute into a device number: "8:17" becomes makedev(8, 17). The
// result is 0 when the file cannot be read or does not hold two numbers, so 0 stands for no
// device.
uint64_t NumberIn(const std::string& devFile) {
    unsigned int maj = 0, min = 0;
    if (std::sscanf(ReadSysfsAttribute(devFile).c_str(), "%u:%u", &maj, &min) != 2)
        return 0;
    return makedev(maj, min);
}

// stat follows links, so a link to a device node gives the number of the device it leads to.
// number is written only when the result is true.
bool IsBlockNode(const std::string& path, uint64_t& number) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return false;
    number = info.st_rdev;
    return true;
}

// A whole disk and the partitions the kernel knows on it.
std::set<uint64_t> DiskAndPartitions(uint64_t disk) {
    // The disk's own number goes in first, so the set holds it even when the folder cannot be
    // listed.
    std::set<uint64_t> numbers{disk};
    std::error_code error;
    for (const auto& child : std::filesystem::directory_iterator(SysBlockFolder(disk), error)) {
        // Only a partition's folder has a "partition" attribute. A number of 0 is dropped, as it
        // would stand for an unreadable "dev" and not for a device.
        if (std::filesystem::exists(child.path() / "partition", error))
            if (const uint64_t number = NumberIn(child.path() / "dev"))
                numbers.insert(number);
    }
    return numbers;
}

}  // namespace

// When the path itself cannot be looked up, kind keeps its default and at most id.device is filled
// in.
TPathInfo DescribePath(const std::string& path) {
    TPathInfo info;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A new name: the folder that would hold it tells the file system.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        struct stat folder {};
        // A bare name such as "out.img" has an empty parent, which stat would refuse, so the
        // current folder takes its place.
        if (::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
            info.id.device = folder.st_dev;
        return info;
    }
    info.id = {st.st_dev, st.st_ino};
    if (S_ISREG(st.st_mode)) {
        info.kind = TPathKind::Regular;
    } else if (S_ISBLK(st.st_mode)) {
        info.kind = TPathKind::BlockDevice;
        // id tells which node this is, blockDevice which device it stands for: two nodes made for
        // one disk differ in the first and agree in the second.
        info.blockDevice = st.st_rdev;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = TPathKind::Directory;
    } else {
        info.kind = TPathKind::Other;
    }
    return info;
}

// Finds the device in two ways: the number may itself be a block device's, else the mount table is
// searched for it. 0 means no block device was found.
uint64_t FileSystemBlockDevice(uint64_t fileSystemDevice) {
    if (fileSystemDevice == 0)
        return 0;
    // Major 0 is used for file systems without a device number of their own, so such a number must
    // go through the mount table.
    if (major(fileSystemDevice) != 0 && std::filesystem::exists(SysBlockFolder(fileSystemDevice)))
        return fileSystemDevice;
    for (const MountEntry& mount : ReadMounts()) {
        uint64_t number = 0;
        // The source is free text: "tmpfs" fails the test for a slash, and a network share written
        // "//host/share" passes it but is no block node.
        if (makedev(mount.major, mount.minor) == fileSystemDevice &&
            mount.source.starts_with('/') && IsBlockNode(mount.source, number))
            return number;
    }
    return 0;
}

// A device without a "partition" attribute counts as whole and comes back unchanged.
uint64_t WholeDiskOf(uint64_t blockDevice) {
    const std::string dir = SysBlockFolder(blockDevice);
    std::error_code error;
    if (!std::filesystem::exists(dir + "/partition", error))
        return blockDevice;
    // The kernel follows the MAJ:MIN link before it applies "..": 8:17 leads to .../sda/sda1, and
    // one up is sda with 8:16. Shortening this path as text would lose that step.
    const uint64_t disk = NumberIn(dir + "/../dev");
    return disk ? disk : blockDevice;
}

std::string BlockDeviceName(uint64_t blockDevice) {
    return BlockDeviceNode(static_cast<dev_t>(blockDevice));
}

// The result is gathered in a local and moved out at the end, so backing is untouched when this
// returns false.
bool LoopBackingOf(uint64_t blockDevice, TLoopBacking& backing) {
    const std::string dir = SysBlockFolder(blockDevice);
    std::error_code error;
    if (!std::filesystem::exists(dir + "/loop/backing_file", error))
        return false;
    TLoopBacking found;
    found.number = blockDevice;
    found.device = BlockDeviceName(blockDevice);
    found.file = ReadSysfsName(dir + "/loop/backing_file");
    // The loop device's status names the file by device and inode, whatever became of
    // its name since; without the right to open the device, the name is looked up.
    loop_info64 status{};
    UniqueFd fd(found.device.empty()
                    ? -1
                    : ::open(found.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Valid() && ::ioctl(fd.Get(), LOOP_GET_STATUS64, &status) == 0) {
        found.fileId = {status.lo_device, status.lo_inode};
    } else {
        struct stat file {};
        // Without the status the file is known by name alone; when that leads nowhere there is no
        // identity to compare, and the device is reported as having no backing.
        if (::stat(found.file.c_str(), &file) != 0)
            return false;
        found.fileId = {file.st_dev, file.st_ino};
    }
    backing = std::move(found);
    return true;
}

// Files are matched by device and inode, so a loop device set up through another hard link or path
// of the same file is found too.
std::vector<TLoopBacking> LoopDevicesBackedBy(const TFileId& file) {
    std::vector<TLoopBacking> loops;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
        if (!entry.path().filename().string().starts_with("loop"))
            continue;
        TLoopBacking backing;
        if (LoopBackingOf(NumberIn(entry.path() / "dev"), backing) && backing.fileId == file)
            loops.push_back(std::move(backing));
    }
    return loops;
}

// For a disk this covers its partitions as well; for a partition the set holds just its own
// number. A device mounted in two places gives both.
std::vector<std::string> MountPointsOf(uint64_t blockDevice) {
    const std::set<uint64_t> numbers = DiskAndPartitions(blockDevice);
    std::vector<std::string> points;
    for (const MountEntry& mount : ReadMounts()) {
        if (numbers.count(makedev(mount.major, mount.minor)) > 0)
            points.push_back(mount.mountPoint);
    }
    return points;
}

}  // namespace drovask
