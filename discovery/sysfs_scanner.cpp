/*
 * Turns block device attributes into disk records, and those into volume records. Both scans go
 * through DiskOf, which drops absent devices and fills in details, bus, serial and partitions.
 * VolumesFromSysfs then gathers the volumes that have a size and hands them to the examiner in a
 * single call, matching the answers back by position. The system examiner answers from udev
 * records where they describe the medium and probes the remaining devices in parallel. The
 * examiners and the mount lookup are closures that own what they captured, so they can outlive the
 * call that made them.
 */
#include "discovery/sysfs_scanner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/filesystem_name.h"
#include "platform/sys_block.h"

namespace drovask {

namespace {

// The kernel counts the size attribute in 512-byte units whatever the sector size.
constexpr int64_t kSysfsSectorBytes = 512;
// An extended partition shows as a one- or two-sector stub; it holds no file system.
constexpr int64_t kExtendedPartitionStubBytes = 2 * kSysfsSectorBytes;

// The whole text has to be one number: "2048" gives 1048576, while an empty text, a trailing
// newline, a negative or an out-of-range count gives 0. DiskOf takes that 0 as having no medium.
int64_t SectorsAsBytes(const std::string& text) {
    int64_t sectors = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sectors);
    if (error != std::errc() || end != text.data() + text.size() || sectors < 0)
        return 0;
    return sectors * kSysfsSectorBytes;
}

// A FireWire unit sits in the device tree under its node, "fw0/fw0.0".
bool OnFireWire(const std::string& devicePath) {
    // The search goes on after a "/fw" without a digit behind it, so that "/fwnode/fw1" is still
    // recognised by its second part.
    for (std::size_t at = devicePath.find("/fw"); at != std::string::npos;
         at = devicePath.find("/fw", at + 1)) {
        const std::size_t digits = at + 3;
        // isdigit is undefined for negative values, which a plain char above 127 can be, hence the
        // cast.
        if (digits < devicePath.size() &&
            std::isdigit(static_cast<unsigned char>(devicePath[digits])))
            return true;
    }
    return devicePath.find("/firewire") != std::string::npos;
}

// The names the disk service gives the connections it tells apart (its ConnectionBus in
// capitals), and LOOP as the lists name a loop device.
std::string BusOf(const TSysBlockAttributes& attributes) {
    // The first match wins, so the order matters: an mmcblk device whose path runs through USB is
    // reported as USB, not SDIO. DiskOf calls this only after ReadSysBlockDetails.
    if (attributes.name.starts_with("loop"))
        return "LOOP";
    if (attributes.devicePath.find("/usb") != std::string::npos)
        return "USB";
    if (OnFireWire(attributes.devicePath))
        return "IEEE1394";
    if (attributes.name.starts_with("mmcblk"))
        return "SDIO";
    return {};
}

std::vector<TSysBlockPartition> PartitionsOf(const TSysBlockAttributes& attributes,
                                             const std::string& devRoot) {
    std::vector<TSysBlockPartition> partitions;
    for (const auto& found : attributes.partitions) {
        TSysBlockPartition partition;
        partition.device = devRoot + "/" + found.name;
        partition.number = found.dev;
        partition.size = SectorsAsBytes(found.size);
        partitions.push_back(std::move(partition));
    }
    // The order is that of the text, so sdb10 comes before sdb2.
    std::sort(partitions.begin(), partitions.end(),
              [](const auto& a, const auto& b) { return a.device < b.device; });
    return partitions;
}

// A disk from its attributes, their details read where it is there; false for one
// that is not (no medium and not removable).
bool DiskOf(TSysBlockAttributes& attributes, const std::string& devRoot,
            const TUdevRecords& udevRecords, TSysBlockDisk& disk) {
    disk.name = attributes.name;
    disk.device = devRoot + "/" + disk.name;
    disk.number = attributes.dev;
    disk.size = SectorsAsBytes(attributes.size);
    disk.removable = attributes.removable == "1";
    // Deciding here, before ReadSysBlockDetails and the udev lookup, spares absent devices that
    // work. A removable drive without a medium passes with size 0.
    if (disk.size == 0 && !disk.removable)
        return false;
    ReadSysBlockDetails(attributes);
    disk.bus = BusOf(attributes);
    disk.external = disk.bus == "USB" || disk.bus == "IEEE1394";
    disk.diskseq = attributes.diskseq;
    disk.caption =
        !attributes.backingFile.empty() ? attributes.backingFile : SysBlockModel(attributes);
    disk.vendor = SysBlockVendor(attributes);
    disk.serial = attributes.serial;
    // The serial is sought in three places, each asked only when the one before gave nothing: the
    // disk's own attribute, the device's attribute, then the udev record.
    if (disk.serial.empty())
        disk.serial = attributes.deviceSerial;
    // udev names no serial for a loop device (its backing file tells it apart); not asking
    // for its record spares a list of many loop devices a read of each.
    if (disk.serial.empty() && attributes.backingFile.empty()) {
        const TUdevRecord record = udevRecords(disk.number);
        // The serial ends up in the hardware key, so a record that fails the check against diskseq
        // must not lend its serial to this disk.
        if (UdevRecordIsCurrent(record, disk.diskseq))
            disk.serial = record.Property("ID_SERIAL");
    }
    disk.partitions = PartitionsOf(attributes, devRoot);
    return true;
}

// What finds a disk again after a replug: its serial, else its model and size, or a
// loop device's backing file.
std::string HardwareKeyOf(const TSysBlockDisk& disk) {
    // A serial is enough by itself, so a drive keeps this key even while it has no medium.
    if (!disk.serial.empty())
        return "serial:" + disk.serial;
    // Without a serial both parts are needed, or unlike disks would share a key. A caption
    // "Cruzer" with 8000000000 bytes gives "model:Cruzer:8000000000"; an empty result means that
    // the disk cannot be recognised again.
    if (disk.caption.empty() || disk.size <= 0)
        return {};
    return "model:" + disk.caption + ":" + std::to_string(disk.size);
}

// The contents a probe found; a device that could not be read has the udev record's
// (current or not) or the mount table's file system.
TVolumeContents ContentsOfProbe(const TVolumeProbe& probe, const TVolumeQuery& volume,
                                const TUdevRecord& record) {
    TVolumeContents contents;
    // A probe that ran out of time says nothing about the contents, so the volume counts as
    // readable and noAnswer carries the difference. The error field is not looked at in this case.
    if (!probe.answered) {
        contents.readable = true;
        contents.noAnswer = true;
        return contents;
    }
    if (probe.error == 0) {
        contents.readable = true;
        contents.fileSystem = probe.fsName;
        contents.label = probe.label;
        return contents;
    }
    // Only a refusal of access lets the udev record stand in. After other errors, such as a failed
    // read, its contents are not used.
    if (probe.error == EACCES || probe.error == EPERM)
        contents = VolumeContentsFromUdevRecord(record);
    // The mount table is the last resort after any error, and gives a file system but no label. A
    // mount without a known file system name leaves the volume unreadable.
    if (!contents.readable && !volume.mountPoint.empty()) {
        contents.fileSystem = FileSystemNameOfMount(volume.mountPoint);
        contents.readable = !contents.fileSystem.empty();
    }
    return contents;
}

}  // namespace

TVolumeContents VolumeContentsFromUdevRecord(const TUdevRecord& record) {
    TVolumeContents contents;
    const std::string type = record.Property("ID_FS_TYPE");
    // The default contents have readable false. ContentsOfProbe relies on that to go on to the
    // mount table, while SystemVolumeExaminer sets readable itself.
    if (type.empty())
        return contents;
    contents.readable = true;
    contents.fileSystem = FileSystemNameFromProbe(type, record.Property("ID_FS_VERSION"));
    contents.label = UdevFileSystemLabel(record);
    return contents;
}

std::vector<TSysBlockDisk> ScanSysBlock(const std::string& sysRoot, const std::string& devRoot,
                                        const TUdevRecords& udevRecords) {
    std::vector<TSysBlockDisk> disks;
    // The reference is not const because DiskOf passes the attributes on to ReadSysBlockDetails to
    // be completed.
    for (auto& attributes : ReadSysBlock(sysRoot)) {
        TSysBlockDisk disk;
        if (DiskOf(attributes, devRoot, udevRecords, disk))
            disks.push_back(std::move(disk));
    }
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return disks;
}

std::vector<TSysBlockDisk> ScanDiskHolding(const std::string& number, const std::string& sysRoot,
                                           const std::string& devRoot,
                                           const TUdevRecords& udevRecords) {
    std::optional<TSysBlockAttributes> attributes = ReadSysBlockHolding(number, sysRoot);
    TSysBlockDisk disk;
    // The list has at most one disk. It is empty when the number is not found and also when DiskOf
    // rejects the disk; the first test guards the dereference in the second.
    if (!attributes || !DiskOf(*attributes, devRoot, udevRecords, disk))
        return {};
    return {disk};
}

std::vector<TProbedDisk> ProbedDisksFromSysfs(const std::vector<TSysBlockDisk>& disks) {
    std::vector<TProbedDisk> probed;
    for (const auto& disk : disks) {
        TProbedDisk record;
        record.device = disk.device;
        // Here -1 stands for an unknown size, where TSysBlockDisk has 0.
        record.size = disk.size > 0 ? disk.size : -1;
        record.mediaType = disk.removable ? TMediaType::RemovableMedia : TMediaType::FixedMedia;
        record.external = disk.external;
        record.caption = disk.caption;
        record.vendor = disk.vendor;
        record.bus = disk.bus;
        record.diskseq = disk.diskseq;
        record.hardwareKey = HardwareKeyOf(disk);
        probed.push_back(std::move(record));
    }
    return probed;
}

TVolumeExaminer ExamineEach(std::function<TVolumeContents(const TVolumeQuery& volume)> examine) {
    return [examine = std::move(examine)](const std::vector<TVolumeQuery>& volumes) {
        std::vector<TVolumeContents> contents;
        // Asking in order keeps answer k with volume k, which VolumesFromSysfs depends on.
        for (const auto& volume : volumes)
            contents.push_back(examine(volume));
        return contents;
    };
}

TVolumeExaminer SystemVolumeExaminer(int probeLimitMs, TUdevRecords udevRecords) {
    return [probeLimitMs,
            udevRecords = std::move(udevRecords)](const std::vector<TVolumeQuery>& volumes) {
        // Sized in advance, because the two passes below fill the answers by index and out of
        // order.
        std::vector<TVolumeContents> contents(volumes.size());
        std::vector<TUdevRecord> records(volumes.size());
        std::vector<std::size_t> toProbe;
        std::vector<std::string> probeDevices;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            records[i] = udevRecords(volumes[i].number);
            if (UdevRecordDescribesMedium(records[i], volumes[i].diskseq, volumes[i].device)) {
                contents[i] = VolumeContentsFromUdevRecord(records[i]);
                contents[i].readable = true;  // a record without a file system: none there
            } else {
                // Remembers where each probe's answer belongs. If only the second of three volumes
                // has a usable record, toProbe is {0, 2} and probes[1] goes to contents[2].
                toProbe.push_back(i);
                probeDevices.push_back(volumes[i].device);
            }
        }
        const std::vector<TVolumeProbe> probes = ProbeVolumesInParallel(probeDevices, probeLimitMs);
        for (std::size_t k = 0; k < toProbe.size(); ++k) {
            const std::size_t i = toProbe[k];
            // The record rejected in the first pass is still handed over, as the fallback for a
            // device that the user may not read.
            contents[i] = ContentsOfProbe(probes[k], volumes[i], records[i]);
        }
        return contents;
    };
}

TVolumeContents ExamineVolume(const std::string& device, const std::string& mountPoint) {
    TVolumeQuery volume;
    volume.device = device;
    volume.number = BlockDeviceNumberOf(device);
    volume.mountPoint = mountPoint;
    // Unlike SystemVolumeExaminer, this always probes, with a far longer limit; the record serves
    // only when access is refused. The query's diskseq stays empty because ContentsOfProbe does
    // not use it.
    const TUdevRecord record = ReadUdevRecord(volume.number);
    const std::vector<TVolumeProbe> probes = ProbeVolumesInParallel({device}, 10000);
    return ContentsOfProbe(probes.front(), volume, record);
}

TMountPoints SystemMountPoints() {
    std::map<std::string, TMountFacts> byNumber;
    for (const auto& mount : ReadMounts()) {
        const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        // emplace leaves an existing entry alone, which is what makes the first mount of a device
        // count.
        byNumber.emplace(number, TMountFacts{mount.mountPoint, mount.readOnly});
    }
    // The lookup answers from the mounts read above. Later mounts show only after another call of
    // SystemMountPoints; an unknown number gives an empty mount point.
    return [byNumber = std::move(byNumber)](const std::string& number) {
        const auto found = byNumber.find(number);
        return found == byNumber.end() ? TMountFacts{} : found->second;
    };
}

std::vector<TVolumeRecord> VolumesFromSysfs(const std::vector<TSysBlockDisk>& disks,
                                            const TVolumeExaminer& examine,
                                            const TMountPoints& mountPoints) {
    std::vector<TVolumeRecord> volumes;
    std::vector<TVolumeQuery> queries;
    std::vector<std::size_t> examined;
    auto add = [&](const TSysBlockDisk& disk, const std::string& device, const std::string& number,
                   int64_t size, const std::string& partitionSuffix) {
        TVolumeRecord volume;
        volume.device = device;
        volume.removable = disk.removable;
        if (!number.empty()) {
            const TMountFacts mount = mountPoints(number);
            volume.mountPoint = mount.mountPoint;
            volume.readOnly = mount.readOnly;
        }
        volume.size = size;
        volume.disk = disk.device;
        volume.diskCaption = disk.caption;
        volume.diskseq = disk.diskseq;
        const std::string diskKey = HardwareKeyOf(disk);
        // The suffix without a disk key would match the same partition of any unidentified disk,
        // so the key then stays empty.
        volume.hardwareKey = diskKey.empty() ? std::string() : diskKey + partitionSuffix;
        if (size > 0) {
            // Taken before the push_back below, so this is the index the volume is about to get.
            // Volumes of size 0 are listed but not examined.
            examined.push_back(volumes.size());
            queries.push_back({device, number, disk.diskseq, volume.mountPoint});
        }
        volumes.push_back(std::move(volume));
    };
    for (const auto& disk : disks) {
        if (disk.partitions.empty()) {
            add(disk, disk.device, disk.number, disk.size, "");
            continue;
        }
        for (const auto& partition : disk.partitions) {
            // The suffix is what the partition's name adds to the disk's: ":1" for /dev/sdb1 on
            // /dev/sdb, ":p2" for /dev/nvme0n1p2. It holds no drive letter, so the key survives
            // the disk coming back as sdc. Partitions whose size came out as 0 are skipped along
            // with the stubs.
            if (partition.size > kExtendedPartitionStubBytes)
                add(disk, partition.device, partition.number, partition.size,
                    std::string(":").append(partition.device, disk.device.size()));
        }
    }
    if (!queries.empty() && examine) {
        const std::vector<TVolumeContents> contents = examine(queries);
        // Bounded by both lists: if an examiner returns too few answers, the remaining volumes
        // keep their defaults.
        for (std::size_t k = 0; k < examined.size() && k < contents.size(); ++k) {
            TVolumeRecord& volume = volumes[examined[k]];
            volume.readable = contents[k].readable;
            volume.fileSystem = contents[k].fileSystem;
            volume.label = contents[k].label;
            volume.noAnswer = contents[k].noAnswer;
        }
    }
    return volumes;
}

}  // namespace drovask
