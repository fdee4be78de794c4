#include "discovery/sysfs_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/disks.h"
#include "platform/linux/filesystem_name.h"

namespace drovask {

namespace {

namespace fs = std::filesystem;

// The kernel counts the size attribute in 512-byte units whatever the sector size.
constexpr int64_t kSysfsSectorBytes = 512;
// An extended partition shows as a one- or two-sector stub; it holds no file system.
constexpr int64_t kExtendedPartitionStubBytes = 2 * kSysfsSectorBytes;

std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

int64_t ReadSectorsAsBytes(const fs::path& file) {
    const std::string text = ReadAttribute(file);
    int64_t sectors = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sectors);
    if (error != std::errc() || end != text.data() + text.size() || sectors < 0)
        return 0;
    return sectors * kSysfsSectorBytes;
}

std::vector<TSysBlockPartition> ScanPartitions(const fs::path& diskDir,
                                               const std::string& devRoot) {
    std::vector<TSysBlockPartition> partitions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(diskDir, error)) {
        if (!fs::exists(entry.path() / "partition"))
            continue;
        TSysBlockPartition partition;
        partition.device = devRoot + "/" + entry.path().filename().string();
        partition.number = ReadAttribute(entry.path() / "dev");
        partition.size = ReadSectorsAsBytes(entry.path() / "size");
        partitions.push_back(std::move(partition));
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const auto& a, const auto& b) { return a.device < b.device; });
    return partitions;
}

// udev writes unsafe label characters as \xNN.
std::string DecodeUdevText(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            decoded += static_cast<char>(value);
            i += 3;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

TVolumeContents ContentsFromUdev(const std::string& device, const std::string& udevDataDir) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    const std::string record = udevDataDir + "/b" + std::to_string(major(info.st_rdev)) + ":" +
                               std::to_string(minor(info.st_rdev));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return VolumeContentsFromUdevRecord(text.str());
}

}  // namespace

TVolumeContents VolumeContentsFromUdevRecord(const std::string& record) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("E:"))
            continue;
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    TVolumeContents contents;
    const std::string type = properties["ID_FS_TYPE"];
    if (type.empty())
        return contents;
    contents.readable = true;
    contents.fileSystem = FileSystemNameFromProbe(type, properties["ID_FS_VERSION"]);
    contents.label = properties.count("ID_FS_LABEL_ENC")
                         ? DecodeUdevText(properties["ID_FS_LABEL_ENC"])
                         : properties["ID_FS_LABEL"];
    return contents;
}

std::vector<TSysBlockDisk> ScanSysBlock(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<TSysBlockDisk> disks;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "block", error)) {
        const fs::path dir = entry.path();
        TSysBlockDisk disk;
        disk.name = dir.filename().string();
        disk.device = devRoot + "/" + disk.name;
        disk.number = ReadAttribute(dir / "dev");
        disk.size = ReadSectorsAsBytes(dir / "size");
        disk.removable = ReadAttribute(dir / "removable") == "1";
        if (disk.size == 0 && !disk.removable)
            continue;
        disk.partitions = ScanPartitions(dir, devRoot);
        disks.push_back(std::move(disk));
    }
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return disks;
}

std::vector<TProbedDisk> ProbedDisksFromSysfs(const std::vector<TSysBlockDisk>& disks) {
    std::vector<TProbedDisk> probed;
    for (const auto& disk : disks) {
        TProbedDisk record;
        record.device = disk.device;
        record.size = disk.size > 0 ? disk.size : -1;
        record.mediaType = disk.removable ? 11 : 12;
        probed.push_back(std::move(record));
    }
    return probed;
}

TVolumeContents ExamineVolume(const std::string& device, const std::string& mountPoint,
                              const std::string& udevDataDir) {
    TVolumeContents contents;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            contents = ContentsFromUdev(device, udevDataDir);
        if (!contents.readable && !mountPoint.empty()) {
            contents.fileSystem = FileSystemNameOfMount(mountPoint);
            contents.readable = !contents.fileSystem.empty();
        }
        return contents;
    }
    ::close(fd);
    int64_t size = 0;
    int error = 0;
    if (!QuerySize(device, size, error) || size <= 0)
        return contents;
    contents.readable = true;
    ProbeVolume(device, contents.fileSystem, contents.label);
    return contents;
}

TMountPoints SystemMountPoints() {
    std::map<std::string, std::string> byNumber;
    for (const auto& mount : ReadMounts()) {
        const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        byNumber.emplace(number, mount.mountPoint);
    }
    return [byNumber = std::move(byNumber)](const std::string& number) {
        const auto found = byNumber.find(number);
        return found == byNumber.end() ? std::string() : found->second;
    };
}

std::vector<TVolumeRecord> VolumesFromSysfs(const std::vector<TSysBlockDisk>& disks,
                                            const TVolumeExaminer& examine,
                                            const TMountPoints& mountPoints) {
    std::vector<TVolumeRecord> volumes;
    auto add = [&](const std::string& device, const std::string& number, bool removable,
                   bool hasMedium) {
        TVolumeRecord volume;
        volume.device = device;
        volume.removable = removable;
        volume.mountPoint = number.empty() ? std::string() : mountPoints(number);
        if (hasMedium) {
            const TVolumeContents contents = examine(device, volume.mountPoint);
            volume.readable = contents.readable;
            volume.fileSystem = contents.fileSystem;
            volume.label = contents.label;
        }
        volumes.push_back(std::move(volume));
    };
    for (const auto& disk : disks) {
        if (disk.partitions.empty()) {
            add(disk.device, disk.number, disk.removable, disk.size > 0);
            continue;
        }
        for (const auto& partition : disk.partitions) {
            if (partition.size > kExtendedPartitionStubBytes)
                add(partition.device, partition.number, disk.removable, true);
        }
    }
    return volumes;
}

}  // namespace drovask
