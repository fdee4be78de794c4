#include "discovery/device_records.h"

#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string MegabytesText(int64_t size) {
    // Divided as a double to keep fractions: 1572864 bytes are 1.5 MB.
    return SafeFormat(Translate("tstXMB", "%n MB"), {static_cast<double>(size) / 1048576.0});
}

}  // namespace

std::string VolumeRootPath(const TVolumeRecord& volume) {
    if (volume.mountPoint.empty())
        return volume.device;
    // The root "/" already ends in a slash and must not become "//".
    if (volume.mountPoint.ends_with('/'))
        return volume.mountPoint;
    return volume.mountPoint + "/";
}

namespace {

// "64.00 MB on /dev/sdb "SanDisk Cruzer"": the size after the file system, then the
// disk the volume is on (its node only where the root path does not already name it).
std::string VolumeSizeAndDisk(const TVolumeRecord& volume) {
    std::string text;
    if (volume.size > 0)
        text.append(" ").append(MegabytesText(volume.size));
    if (volume.disk.empty())
        return text;
    std::string disk;
    // An unmounted volume that fills a whole disk has the disk's node as its root path, so only
    // the caption is added. Mounted, the same volume names the node too.
    if (VolumeRootPath(volume) != volume.disk)
        disk = volume.disk;
    if (!volume.diskCaption.empty())
        disk.append(disk.empty() ? "" : " ").append("\"").append(volume.diskCaption).append("\"");
    if (!disk.empty())
        text.append(" ").append(SafeFormat(Translate("tstOnDisk", "on %s"), {disk}));
    return text;
}

}  // namespace

std::string VolumeDescription(const TVolumeRecord& volume) {
    std::string text = " - ";
    // Tested before noAnswer, so an unreadable device gets the no-media text even if both flags
    // apply.
    if (!volume.readable)
        return text + Translate("tstNotFormattedNoMedia", "<NOT FORMATTED OR NO MEDIA>") +
               VolumeSizeAndDisk(volume);
    if (volume.noAnswer)
        return text + Translate("tstNoAnswer", "<NO ANSWER IN TIME>") + VolumeSizeAndDisk(volume);
    if (volume.label.empty())
        text += Translate("tstNoLabel", "<NO LABEL>") + " ";
    else
        text += "\"" + volume.label + "\" ";
    if (volume.fileSystem.empty())
        text += Translate("tstNotFormatted", "<NOT FORMATTED>");
    else
        text += "[" + volume.fileSystem + "]";
    return text + VolumeSizeAndDisk(volume);
}

std::string DiskDescription(const TDiskRecord& disk) {
    std::string text = " - ";
    if (!disk.caption.empty())
        text += "\"" + disk.caption + "\" ";
    text += "[";
    if (!disk.interfaceType.empty())
        text += disk.interfaceType + "; ";
    // A size of 0 still counts as a medium; only an absent or negative one gives the no-media
    // text.
    if (disk.size && *disk.size >= 0)
        text += MegabytesText(*disk.size);
    else
        text += Translate("tstNoMedia", "<NO MEDIA>");
    return text + "]";
}

std::string ProbedDiskDescription(const TProbedDisk& disk) {
    const std::string caption = disk.caption.empty() ? "" : "\"" + disk.caption + "\" ";
    // Unlike DiskDescription, the brackets enclose the size alone, and the no-media text stands
    // without them.
    if (disk.size >= 0)
        return " - " + caption + "[" + MegabytesText(disk.size) + "]";
    return " - " + caption + Translate("tstNoMedia", "<NO MEDIA>");
}

std::string VolumeItemText(const TVolumeRecord& volume) {
    // A mounted stick may read "/media/stick/ - "DATA" [FAT32] 64.00 MB on /dev/sdb".
    return VolumeRootPath(volume) + VolumeDescription(volume);
}

std::string DiskItemText(const TDiskRecord& disk) {
    return disk.device + DiskDescription(disk);
}

std::string ProbedDiskItemText(const TProbedDisk& disk) {
    return disk.device + ProbedDiskDescription(disk);
}

}  // namespace drovask
