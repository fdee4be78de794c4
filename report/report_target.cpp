/*
 * Fills in the report's description of the target from the options and from records already
 * gathered. DescribeTarget settles the kind, looks up the volume for its label, file system and
 * mount point, and passes the disk's device name to AddDisk for vendor, model, serial and bus.
 * What no record tells stays an empty text, which the report takes as unknown.
 */
#include "report/report_target.h"

#include "platform/file.h"

namespace drovask {

namespace {

// "/media/usb//" becomes "/media/usb", so that a mount point matches however it was typed; "/"
// stays as it is, since the root would otherwise become empty.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

const TVolumeRecord* VolumeOf(const TRunOptions& options, const TDeviceLists& lists) {
    const std::string target = WithoutTrailingSlash(options.target);
    for (const TVolumeRecord& volume : lists.AllVolumes()) {
        // For a temporary-file run the target is a folder, so the mount point is compared too;
        // otherwise only the device name can match. The first volume that matches is taken.
        const bool byMount = options.access == TAccessType::TempFile &&
                             !volume.mountPoint.empty() &&
                             WithoutTrailingSlash(volume.mountPoint) == target;
        if (byMount || volume.device == target)
            return &volume;
    }
    return nullptr;
}

// The drive's serial, where its key is one ("serial:..."); a key made of the model
// and size tells no serial.
std::string SerialOf(const std::string& hardwareKey) {
    constexpr std::string_view kPrefix = "serial:";
    return hardwareKey.starts_with(kPrefix) ? hardwareKey.substr(kPrefix.size()) : std::string();
}

void AddDisk(const std::string& device, const TDeviceSnapshot& snapshot, TReportTarget& target) {
    if (device.empty())
        return;
    // The disk service's record wins. The probed disks are searched only when the service gave no
    // list or its list lacks this device.
    if (snapshot.serviceDisks) {
        for (const TDiskRecord& disk : *snapshot.serviceDisks) {
            if (disk.device != device)
                continue;
            target.bus = disk.interfaceType;
            target.vendor = disk.vendor;
            // A loop device's or an image's caption is its file, no model.
            if (disk.interfaceType != "LOOP" && disk.interfaceType != "FILE")
                target.model = disk.caption;
            target.serial = SerialOf(disk.hardwareKey);
            return;
        }
    }
    for (const TProbedDisk& disk : snapshot.probedDisks) {
        if (disk.device != device)
            continue;
        // A caption that is the device name or starts with a slash is a path and tells no model,
        // which then stays unknown.
        if (disk.caption != disk.device && !disk.caption.starts_with('/'))
            target.model = disk.caption;
        target.vendor = disk.vendor;
        target.bus = disk.bus;
        target.serial = SerialOf(disk.hardwareKey);
        return;
    }
}

}  // namespace

TReportTarget DescribeTarget(const TRunOptions& options, const TDeviceLists* lists) {
    TReportTarget target;
    target.path = options.target;
    switch (options.access) {
        case TAccessType::TempFile:
            target.kind = "temporary-file";
            break;
        case TAccessType::Logical:
            target.kind = "volume";
            break;
        case TAccessType::Physical: {
            TFileStatus status;
            // Links are followed, so a link to an image file counts as an image file. If the
            // examination fails, the kind is "disk".
            const bool file =
                ExamineFile(options.target, true, status) == 0 && status.type == TFileType::Regular;
            target.kind = file ? "image-file" : "disk";
            break;
        }
    }
    if (!lists || target.kind == "image-file")
        return target;
    // A physical target is itself the disk, and it may still match a volume when a file system
    // lies directly on it. For the other kinds the disk comes from the volume's record; with no
    // such record it stays empty and AddDisk does nothing.
    std::string disk = options.access == TAccessType::Physical ? options.target : std::string();
    if (const TVolumeRecord* volume = VolumeOf(options, *lists)) {
        target.label = volume->label;
        target.fileSystem = volume->fileSystem;
        target.mountPoint = volume->mountPoint;
        if (disk.empty())
            disk = volume->disk;
    }
    AddDisk(disk, lists->Snapshot(), target);
    return target;
}

}  // namespace drovask
