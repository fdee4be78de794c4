/*
 * Turns the block device attributes of sysfs into disk and volume records and finds out what the
 * volumes contain. ScanSysBlock and ScanDiskHolding build disks through DiskOf, and
 * ProbedDisksFromSysfs and VolumesFromSysfs convert such a list. VolumesFromSysfs gets the
 * examiner and the mount lookup as functions, so it opens no device itself. SystemVolumeExaminer
 * prefers the udev record and probes where that record may be out of date. A size of 0 stands for
 * no medium or an unusable number, and a volume of that size is not examined.
 */
#include "discovery/sysfs_scanner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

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

// The whole text must be a number: "2048" gives 1048576 bytes, while an empty text, a trailing
// character, a negative value or one out of range gives 0, which DiskOf takes as no medium.
int64_t SectorsAsBytes(const std::string& text) {
    int64_t sectors = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sectors);
    if (error != std::errc() || end != text.data() + text.size() || sectors < 0)
        return 0;
    return sectors * kSysfsSectorBytes;
}

// A vendor given as a bus number ("0x1af4") says nothing.
std::string ShownVendor(const std::string& vendor) {
    return vendor.starts_with("0x") ? std::string() : vendor;
}

// "SanDisk Cruzer": the vendor and the model, without repeating a vendor that the
// model already names.
std::string CaptionOf(const std::string& vendor, const std::string& model) {
    const std::string shownVendor = ShownVendor(vendor);
    if (shownVendor.empty() || model.starts_with(shownVendor))
        return model;
    if (model.empty())
        return shownVendor;
    return shownVendor + " " + model;
}

// A FireWire unit sits in the device tree under its node, "fw0/fw0.0".
bool OnFireWire(const std::string& devicePath) {
    // The search goes on past a "/fw" that has no digit after it, so "/fwnode/fw1" still matches
    // at its second part.
    for (std::size_t at = devicePath.find("/fw"); at != std::string::npos;
         at = devicePath.find("/fw", at + 1)) {
        const std::size_t digits = at + 3;
        if (digits < devicePath.size() &&
            std::isdigit(static_cast<unsigned char>(devicePath[digits])))
            return true;
    }
    return devicePath.find("/firewire") != std::string::npos;
}

// The names the disk service gives the connections it tells apart (its ConnectionBus in
// capitals), and LOOP as the lists name a loop device.
std::string BusOf(const TSysBlockAttributes& attributes) {
    // The order decides where several rules match: an mmcblk device whose path runs over USB is
    // "USB", not "SDIO", and so counts as external in DiskOf.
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
    // Sorted as text, so sda10 comes before sda2.
    std::sort(partitions.begin(), partitions.end(),
              [](const auto& a, const auto& b) { return a.device < b.device; });
    return partitions;
}

// A disk from its attributes, their details read where it is there; false for one
// that is not (no medium and not removable).
bool DiskOf(TSysBlockAttributes& attributes, const std::string& devRoot,
            const std::string& udevDataDir, TSysBlockDisk& disk) {
    disk.name = attributes.name;
    disk.device = devRoot + "/" + disk.name;
    disk.number = attributes.dev;
    disk.size = SectorsAsBytes(attributes.size);
    disk.removable = attributes.removable == "1";
    // Tested before ReadSysBlockDetails, so empty slots cost no further reads. A removable drive
    // without a medium stays in the list.
    if (disk.size == 0 && !disk.removable)
        return false;
    ReadSysBlockDetails(attributes);
    disk.bus = BusOf(attributes);
    disk.external = disk.bus == "USB" || disk.bus == "IEEE1394";
    disk.diskseq = attributes.diskseq;
    disk.caption = !attributes.backingFile.empty() ? attributes.backingFile
                                                   : CaptionOf(attributes.vendor, attributes.model);
    disk.vendor = ShownVendor(attributes.vendor);
    disk.serial = attributes.serial;
    if (disk.serial.empty())
        disk.serial = attributes.deviceSerial;
    // The udev record is the last source for a serial and counts only if UdevRecordIsCurrent
    // accepts it. A device number can be used again, and a record left from an earlier disk would
    // give this one the wrong serial and, through HardwareKeyOf, the wrong key.
    if (disk.serial.empty()) {
        const std::string record = ReadUdevRecord(udevDataDir, disk.number);
        if (UdevRecordIsCurrent(record, disk.diskseq))
            disk.serial = UdevProperty(record, "ID_SERIAL");
    }
    disk.partitions = PartitionsOf(attributes, devRoot);
    return true;
}

// What finds a disk again after a replug: its serial, else its model and size, or a
// loop device's backing file.
std::string HardwareKeyOf(const TSysBlockDisk& disk) {
    // The serial "S1" gives "serial:S1". Without a serial, the caption "Disk A" and 4096 bytes
    // give "model:Disk A:4096". An empty key means that the disk cannot be recognised again.
    if (!disk.serial.empty())
        return "serial:" + disk.serial;
    if (disk.caption.empty() || disk.size <= 0)
        return {};
    return "model:" + disk.caption + ":" + std::to_string(disk.size);
}

// udev writes unsafe label characters as \xNN.
std::string DecodeUdevText(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both hex digits must be present and used up: "a\x20b" becomes "a b", while "\x2g" or a
        // sequence cut off at the end of the text is copied unchanged. After a match, the 3 added
        // here and the loop's own step pass the four characters.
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

std::map<std::string, std::string> UdevProperties(const std::string& record) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("E:"))
            continue;
        // Splits at the first equals sign, so a value may contain others. In "E:ID_FS_TYPE=ext4"
        // the sign is at 12, and the name is the 10 characters from 2. A repeated name keeps its
        // last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return properties;
}

// The contents a probe found; a device that could not be read has the udev record's
// (current or not) or the mount table's file system.
TVolumeContents ContentsOfProbe(const TVolumeProbe& probe, const TVolumeQuery& volume,
                                const std::string& record) {
    TVolumeContents contents;
    // Running out of time is not treated as an error: the volume stays readable with noAnswer set,
    // and neither the udev record nor the mount table is asked.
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
    // Only a refused permission falls back on the udev record, since the volume may then be sound
    // and merely closed to this user. Other errors go straight to the mount table.
    if (probe.error == EACCES || probe.error == EPERM)
        contents = VolumeContentsFromUdevRecord(record);
    // Reached after any error if no file system is known yet. This source gives no label.
    if (!contents.readable && !volume.mountPoint.empty()) {
        contents.fileSystem = FileSystemNameOfMount(volume.mountPoint);
        contents.readable = !contents.fileSystem.empty();
    }
    return contents;
}

}  // namespace

TVolumeContents VolumeContentsFromUdevRecord(const std::string& record) {
    // Not const, because operator[] adds an empty entry for a missing property; empty then reads
    // as not recorded.
    std::map<std::string, std::string> properties = UdevProperties(record);
    TVolumeContents contents;
    const std::string type = properties["ID_FS_TYPE"];
    if (type.empty())
        return contents;
    contents.readable = true;
    contents.fileSystem = FileSystemNameFromProbe(type, properties["ID_FS_VERSION"]);
    // The encoded label comes first because udev replaces awkward characters in ID_FS_LABEL, while
    // the encoded form can be turned back into the original text.
    contents.label = properties.count("ID_FS_LABEL_ENC")
                         ? DecodeUdevText(properties["ID_FS_LABEL_ENC"])
                         : properties["ID_FS_LABEL"];
    return contents;
}

std::string UdevProperty(const std::string& record, const std::string& name) {
    const auto properties = UdevProperties(record);
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

bool UdevRecordIsCurrent(const std::string& record, const std::string& diskseq) {
    if (record.empty())
        return false;
    // The sequence number shows as DISKSEQ or in the link disk/by-diskseq/N[-partM].
    std::string recorded = UdevProperty(record, "DISKSEQ");
    static constexpr std::string_view kLink = "S:disk/by-diskseq/";
    std::istringstream lines(record);
    std::string line;
    while (recorded.empty() && std::getline(lines, line)) {
        // In "S:disk/by-diskseq/12-part1" the prefix has 18 characters and "-part" is at 20, so 2
        // characters are taken: "12". Without "-part", find returns npos, and npos less 18 is
        // still longer than the line, so substr takes the rest.
        if (line.starts_with(kLink))
            recorded = line.substr(kLink.size(), line.find("-part") - kLink.size());
    }
    if (!diskseq.empty())
        return recorded == diskseq;
    // A kernel without sequence numbers: a record naming a file system is believed.
    return !UdevProperty(record, "ID_FS_TYPE").empty();
}

std::vector<TSysBlockDisk> ScanSysBlock(const std::string& sysRoot, const std::string& devRoot,
                                        const std::string& udevDataDir) {
    std::vector<TSysBlockDisk> disks;
    // Not const, because DiskOf reads further details into the attributes.
    for (auto& attributes : ReadSysBlock(sysRoot)) {
        TSysBlockDisk disk;
        if (DiskOf(attributes, devRoot, udevDataDir, disk))
            disks.push_back(std::move(disk));
    }
    std::sort(disks.begin(), disks.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return disks;
}

std::vector<TSysBlockDisk> ScanDiskHolding(const std::string& number, const std::string& sysRoot,
                                           const std::string& devRoot,
                                           const std::string& udevDataDir) {
    std::optional<TSysBlockAttributes> attributes = ReadSysBlockHolding(number, sysRoot);
    TSysBlockDisk disk;
    // Gives one disk or none: a number that is not found and an empty slot both end in an empty
    // list. For a partition's number the result is the whole disk with all its partitions.
    if (!attributes || !DiskOf(*attributes, devRoot, udevDataDir, disk))
        return {};
    return {disk};
}

std::vector<TProbedDisk> ProbedDisksFromSysfs(const std::vector<TSysBlockDisk>& disks) {
    std::vector<TProbedDisk> probed;
    for (const auto& disk : disks) {
        TProbedDisk record;
        record.device = disk.device;
        // The record marks a missing size with -1, where TSysBlockDisk uses 0.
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

// The function is moved into the examiner and called for one volume after another, so the times of
// slow volumes add up, unlike in SystemVolumeExaminer.
TVolumeExaminer ExamineEach(std::function<TVolumeContents(const TVolumeQuery& volume)> examine) {
    return [examine = std::move(examine)](const std::vector<TVolumeQuery>& volumes) {
        std::vector<TVolumeContents> contents;
        for (const auto& volume : volumes)
            contents.push_back(examine(volume));
        return contents;
    };
}

// Works in two passes: the first answers from the udev records where it can and lists the rest,
// the second probes those together and puts each result back in its place. If only volume 1 of 0,
// 1 and 2 has a usable record, toProbe is {0, 2} and probes[1] belongs to volume 2. This needs one
// probe result for each device, in the order given.
TVolumeExaminer SystemVolumeExaminer(const std::string& udevDataDir, int probeLimitMs) {
    return [udevDataDir, probeLimitMs](const std::vector<TVolumeQuery>& volumes) {
        std::vector<TVolumeContents> contents(volumes.size());
        std::vector<std::string> records(volumes.size());
        std::vector<std::size_t> toProbe;
        std::vector<std::string> probeDevices;
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            records[i] = ReadUdevRecord(udevDataDir, volumes[i].number);
            // A record for the right medium is not enough: formatting changes the contents but not
            // the sequence number, so a later write also leads to a probe.
            if (UdevRecordIsCurrent(records[i], volumes[i].diskseq) &&
                !WrittenSinceRecorded(volumes[i].device, udevDataDir, volumes[i].number)) {
                contents[i] = VolumeContentsFromUdevRecord(records[i]);
                contents[i].readable = true;  // a record without a file system: none there
            } else {
                toProbe.push_back(i);
                probeDevices.push_back(volumes[i].device);
            }
        }
        const std::vector<TVolumeProbe> probes = ProbeVolumesInParallel(probeDevices, probeLimitMs);
        for (std::size_t k = 0; k < toProbe.size(); ++k) {
            const std::size_t i = toProbe[k];
            // The record read in the first pass is passed on because a probe refused for lack of
            // permission falls back on it.
            contents[i] = ContentsOfProbe(probes[k], volumes[i], records[i]);
        }
        return contents;
    };
}

// Always probes, even where the udev record is current; the record serves only if access is
// refused. That is why the query's diskseq stays empty. The single device gets up to ten seconds.
TVolumeContents ExamineVolume(const std::string& device, const std::string& mountPoint,
                              const std::string& udevDataDir) {
    TVolumeQuery volume;
    volume.device = device;
    volume.number = BlockDeviceNumberOf(device);
    volume.mountPoint = mountPoint;
    const std::string record = ReadUdevRecord(udevDataDir, volume.number);
    const std::vector<TVolumeProbe> probes = ProbeVolumesInParallel({device}, 10000);
    return ContentsOfProbe(probes.front(), volume, record);
}

// The mounts are read once, during this call, and the returned function answers from that copy.
// Call it again to see later mounts. A number without a mount gives empty facts.
TMountPoints SystemMountPoints() {
    std::map<std::string, TMountFacts> byNumber;
    for (const auto& mount : ReadMounts()) {
        const std::string number = std::to_string(mount.major) + ":" + std::to_string(mount.minor);
        // emplace leaves an existing entry alone, which is what makes the first mount count.
        byNumber.emplace(number, TMountFacts{mount.mountPoint, mount.readOnly});
    }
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
        // The suffix is not used alone, since ":1" would then match the first partition of
        // unrelated disks.
        volume.hardwareKey = diskKey.empty() ? std::string() : diskKey + partitionSuffix;
        if (size > 0) {
            // Taken before the push below, volumes.size() is the index this volume will get. Both
            // lists grow together, so examined[k] tells which volume queries[k] is about.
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
            // A disk with nothing but stubs of up to 1024 bytes adds no volume at all. For the
            // suffix, "/dev/sdb1" is cut at 8, the length of "/dev/sdb", which leaves "1" and
            // gives ":1"; the partition's path must therefore begin with the disk's path.
            if (partition.size > kExtendedPartitionStubBytes)
                add(disk, partition.device, partition.number, partition.size,
                    std::string(":").append(partition.device, disk.device.size()));
        }
    }
    if (!queries.empty() && examine) {
        const std::vector<TVolumeContents> contents = examine(queries);
        // Stops at the shorter list, so volumes for which the examiner returned nothing keep their
        // default contents.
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
