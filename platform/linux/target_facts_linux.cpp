// The facts about a target from sysfs, udev's database and the mount table.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/disks.h"
#include "platform/target_facts.h"

namespace drovask {

namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto last = line.find_last_not_of(" \t\r\n");
    line.erase(last == std::string::npos ? 0 : last + 1);
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

std::string DeviceNumber(const fs::path& sysDir) {
    return FirstLine(sysDir / "dev");
}

// What udev's database says about a block device "MAJ:MIN": "ID_FS_LABEL" and
// whether it knows the device's file system at all.
struct TUdevVolume {
    bool known = false;
    std::string label;
};

TUdevVolume UdevVolume(const std::string& number) {
    TUdevVolume volume;
    std::ifstream in("/run/udev/data/b" + number);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("E:ID_FS_TYPE="))
            volume.known = true;
        else if (line.starts_with("E:ID_FS_LABEL="))
            volume.label = line.substr(14);
    }
    return volume;
}

std::string LabelOf(const fs::path& sysDir, bool probe) {
    const TUdevVolume udev = UdevVolume(DeviceNumber(sysDir));
    if (udev.known || !probe)
        return udev.label;
    std::string fsName, label;
    const std::string node = "/dev/" + sysDir.filename().string();
    if (ProbeVolume(node, fsName, label))
        return label;
    return {};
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
    const fs::path sysDir = fs::canonical(
        "/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number)),
        error);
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
    facts.backingFile = FirstLine(diskDir / "loop" / "backing_file");

    std::vector<fs::path> volumes{sysDir};
    if (!isPartition)
        for (const fs::path& partition : Partitions(sysDir))
            volumes.push_back(partition);
    for (const fs::path& volume : volumes) {
        std::string label = LabelOf(volume, probeLabels);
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
