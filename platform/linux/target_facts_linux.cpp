// The facts about a target from sysfs, udev's database and the mount table.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/disks.h"
#include "platform/linux/sysfs.h"
#include "platform/target_facts.h"

namespace drovask {

namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& path) {
    return ReadSysfsAttribute(path.string());
}

std::string DeviceNumber(const fs::path& sysDir) {
    return FirstLine(sysDir / "dev");
}

// What udev's database says about a block device "MAJ:MIN": "ID_FS_LABEL", whether it
// knows the device's file system at all, and whether the record is current.
struct TUdevVolume {
    bool known = false;
    bool current = false;
    std::string label;
};

// udev writes its record a moment after the kernel's event: until then the record
// tells what the node held before, possibly another medium's file system. A record is
// current when it names the disk's sequence number (where the kernel has one) and no
// write through the node (mkfs) came after it.
TUdevVolume UdevVolume(const std::string& number, const std::string& diskseq,
                       const std::string& node) {
    TUdevVolume volume;
    const fs::path recordPath = "/run/udev/data/b" + number;
    std::ifstream in(recordPath);
    std::string line, recordedSeq;
    static constexpr std::string_view kSeqLink = "S:disk/by-diskseq/";
    while (std::getline(in, line)) {
        if (line.starts_with("E:ID_FS_TYPE="))
            volume.known = true;
        else if (line.starts_with("E:ID_FS_LABEL="))
            volume.label = line.substr(14);
        else if (line.starts_with("E:DISKSEQ="))
            recordedSeq = line.substr(10);
        else if (recordedSeq.empty() && line.starts_with(kSeqLink))
            recordedSeq = line.substr(kSeqLink.size(), line.find("-part") - kSeqLink.size());
    }
    std::error_code error;
    const auto recorded = fs::last_write_time(recordPath, error);
    if (error)
        return volume;
    const auto written = fs::last_write_time(node, error);
    volume.current = (diskseq.empty() || recordedSeq == diskseq) && (error || written <= recorded);
    return volume;
}

std::string LabelOf(const fs::path& sysDir, const fs::path& diskDir, bool probe) {
    const std::string node = "/dev/" + sysDir.filename().string();
    const TUdevVolume udev = UdevVolume(DeviceNumber(sysDir), FirstLine(diskDir / "diskseq"), node);
    if (!probe || (udev.known && udev.current))
        return udev.label;
    std::string fsName, label;
    if (ProbeVolume(node, fsName, label))
        return label;
    return udev.label;  // unreadable (no permission): the record is all there is
}

std::string ModelOf(const fs::path& diskDir) {
    const std::string vendor = FirstLine(diskDir / "device" / "vendor");
    const std::string model = FirstLine(diskDir / "device" / "model");
    if (vendor.empty() || model.starts_with(vendor))
        return model;
    return model.empty() ? vendor : vendor + " " + model;
}

// The device's directories under /sys/class/block that hold its partitions.
std::vector<fs::path> Partitions(const fs::path& diskDir) {
    std::vector<fs::path> partitions;
    std::error_code error;
    for (const auto& child : fs::directory_iterator(diskDir, error))
        if (fs::exists(child.path() / "partition", error))
            partitions.push_back(child.path());
    std::sort(partitions.begin(), partitions.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(FirstLine(a / "partition").c_str()) <
               std::atoi(FirstLine(b / "partition").c_str());
    });
    return partitions;
}

void AddBlockDeviceFacts(dev_t number, bool probeLabels, TTargetFacts& facts) {
    std::error_code error;
    const fs::path sysDir = fs::canonical(SysBlockFolder(number), error);
    if (error)
        return;
    const bool isPartition = fs::exists(sysDir / "partition", error);
    const fs::path diskDir = isPartition ? sysDir.parent_path() : sysDir;
    const std::string sectors = FirstLine(sysDir / "size");
    if (!sectors.empty()) {
        const int64_t size = std::strtoll(sectors.c_str(), nullptr, 10) * 512;
        facts.size = size > 0 ? size : -1;
    }
    facts.model = ModelOf(diskDir);
    facts.backingFile = ReadSysfsLine((diskDir / "loop" / "backing_file").string());

    std::vector<fs::path> volumes{sysDir};
    if (!isPartition)
        for (const fs::path& partition : Partitions(sysDir))
            volumes.push_back(partition);
    for (const fs::path& volume : volumes) {
        std::string label = LabelOf(volume, diskDir, probeLabels);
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
