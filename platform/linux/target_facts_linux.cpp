// The facts about a target from sysfs, udev's records and the mount table.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/disks.h"
#include "platform/sys_block.h"
#include "platform/target_facts.h"
#include "platform/udev_record.h"

namespace drovask {

namespace {

std::string NumberText(dev_t number) {
    return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

// A volume's label: udev's where its record describes the medium now in the drive; else,
// where a probe is asked for, the one libblkid reads from the device.
std::string LabelOf(const std::string& name, const std::string& number, const std::string& diskseq,
                    bool probe) {
    const std::string node = "/dev/" + name;
    const TUdevRecord record = ReadUdevRecord(number);
    const bool current =
        !record.Property("ID_FS_TYPE").empty() && UdevRecordDescribesMedium(record, diskseq, node);
    if (!probe || current)
        return UdevFileSystemLabel(record);
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return UdevFileSystemLabel(
            record);  // unreadable (no permission): the record is all there is
    ::close(fd);
    // The medium's own answer, also when it holds no file system: the record may be the
    // previous medium's in the same drive or loop device.
    std::string fsName, label;
    ProbeVolume(node, fsName, label);
    return label;
}

int64_t SizeOf(const std::string& sectors) {
    const int64_t size = std::strtoll(sectors.c_str(), nullptr, 10) * 512;
    return size > 0 ? size : -1;
}

void AddBlockDeviceFacts(dev_t device, bool probeLabels, TTargetFacts& facts) {
    const std::string number = NumberText(device);
    std::optional<TSysBlockAttributes> disk = ReadSysBlockHolding(number, "/sys");
    if (!disk)
        return;
    ReadSysBlockDetails(*disk);
    facts.model = SysBlockModel(*disk);
    facts.backingFile = disk->backingFile;

    // The kernel numbers a disk's partitions in the order of their names' lengths, then
    // of the names (sdb2 before sdb10).
    std::vector<TSysBlockPartitionAttributes> partitions = disk->partitions;
    std::sort(partitions.begin(), partitions.end(), [](const auto& a, const auto& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    std::vector<TSysBlockPartitionAttributes> volumes;
    if (disk->dev == number) {
        if (!disk->size.empty())
            facts.size = SizeOf(disk->size);
        volumes.push_back({disk->name, disk->dev, disk->size});
        volumes.insert(volumes.end(), partitions.begin(), partitions.end());
    } else {
        for (const TSysBlockPartitionAttributes& partition : partitions)
            if (partition.dev == number) {
                facts.size = SizeOf(partition.size);
                volumes.push_back(partition);
            }
    }
    for (const TSysBlockPartitionAttributes& volume : volumes) {
        std::string label = LabelOf(volume.name, volume.dev, disk->diskseq, probeLabels);
        if (!label.empty())
            facts.labels.push_back(std::move(label));
    }
}

}  // namespace

TTargetFacts QueryTargetFacts(const std::string& path, bool probeLabels) {
    TTargetFacts facts;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return facts;
    facts.exists = true;
    if (S_ISBLK(info.st_mode)) {
        facts.blockDevice = true;
        AddBlockDeviceFacts(info.st_rdev, probeLabels, facts);
    } else if (S_ISREG(info.st_mode)) {
        facts.size = info.st_size;
    }
    std::set<std::string> seen;
    for (const MountEntry& mount : MountsOf(path))
        if (seen.insert(mount.mountPoint).second)
            facts.mountPoints.push_back(mount.mountPoint);
    return facts;
}

}  // namespace drovask
