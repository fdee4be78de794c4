#include "engine/target_access.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/translate.h"
#include "platform/disks.h"

namespace drovask {

namespace {

struct TFSLimit {
    const char* FileSystem;
    int64_t MaxFileSize;
};

constexpr TFSLimit kFileSystemLimits[] = {
    {"FAT", 2147483647LL},
    {"FAT32", 4288675840LL},
};

TOpenedTarget Failed(int error) {
    TOpenedTarget opened;
    opened.error = error;
    return opened;
}

// Opens a volume or a whole disk; size and I/O unit from its geometry.
TOpenedTarget OpenDevice(const std::string& device, TAccess access) {
    if (device.empty())
        return Failed(ENODEV);
    OpenFlags flags;
    flags.write = access == TAccess::ReadWrite;
    if (flags.write && IsBlockDevice(device)) {
        // Writing under a mounted file system corrupts it; the user agreed to lose
        // its data, so it is unmounted, and the device is then held exclusively.
        int error = 0;
        if (!UnmountAllOf(device, error))
            return Failed(error);
        flags.exclusive = true;
    }
    OpenResult open = OpenTargetPath(device, flags);
    if (!open.target) {
        TOpenedTarget failed = Failed(open.error);
        failed.errorText = open.errorText;
        return failed;
    }

    DiskGeometry geometry;
    int error = 0;
    if (!QueryGeometry(device, geometry, error))
        return Failed(error);  // the handle closes as `open` goes; the query's code stays

    TOpenedTarget opened;
    opened.ioUnit = geometry.sectorsPerTrack * geometry.bytesPerSector;
    int64_t size = 0;
    if (QuerySize(device, size, error))
        opened.size = size;
    else
        opened.size = static_cast<int64_t>(geometry.cylinders) * geometry.tracksPerCylinder *
                      geometry.sectorsPerTrack * geometry.bytesPerSector;
    opened.handle = std::move(open.target);
    return opened;
}

bool ReadRemovableAttribute(const std::string& device) {
    const std::string name = device.substr(device.find_last_of('/') + 1);
    std::ifstream attribute("/sys/class/block/" + name + "/removable");
    int removable = 0;
    return attribute >> removable && removable == 1;
}

}  // namespace

int64_t FileSystemSizeLimit(const std::string& fileSystemName) {
    std::string upper = fileSystemName;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = static_cast<int>(std::size(kFileSystemLimits)) - 1; i >= 0; --i) {
        if (upper.rfind(kFileSystemLimits[i].FileSystem, 0) == 0)
            return kFileSystemLimits[i].MaxFileSize;
    }
    return 0;
}

std::string FileSizeLimitMessage(int64_t size) {
    return SafeFormat(
        Translate("tstFileSizeLimit",
                  "Used file system does not support the desired file size and in the "
                  "selected access type will be tested only %n MBytes."),
        {size / 1048576.0});
}

TOpenedTarget OpenTempFile(const std::string& root, TAccess access, bool keep, RunView& view) {
    if (root.empty())
        return Failed(ENODEV);
    std::string directory = root;
    if (directory.back() != '/')
        directory += '/';

    int64_t available = 0, total = 0;
    int error = 0;
    if (!QueryFreeSpace(directory, available, total, error))
        return Failed(error);

    int64_t size = available;
    OpenFlags flags;
    flags.deleteOnClose = !keep;
    flags.noFollow = true;
    if (access == TAccess::ReadWrite) {
        flags.write = true;
        flags.create = true;
        const int64_t limit = FileSystemSizeLimit(FileSystemNameOfMount(directory));
        if (limit > 0 && size > limit) {
            size = limit;
            view.MessageBox(FileSizeLimitMessage(size), Translate("tstWarning", "Warning"),
                            TMsgIcon::Information, TMsgButtons::Ok);
        } else if (size < total - total / 100) {
            view.MessageBox(Translate("tstDriveNotEmpty",
                                      "Drive is not empty, complete space test will impossible."),
                            Translate("tstWarning", "Warning"), TMsgIcon::Information,
                            TMsgButtons::Ok);
        }
    }

    OpenResult open = OpenTargetPath(directory + kTempFileName, flags);
    if (!open.target)
        return Failed(open.error);
    TOpenedTarget opened;
    opened.ioUnit = 512;
    opened.size = access == TAccess::Read ? open.target->Size() : size;
    opened.handle = std::move(open.target);
    return opened;
}

TOpenedTarget OpenLogicalDrive(const std::string& device, TAccess access) {
    return OpenDevice(device, access);
}

TOpenedTarget OpenPhysicalDrive(const std::string& device, TAccess access) {
    return OpenDevice(device, access);
}

bool ProbePhysicalDrive(const std::string& device, TProbeResult& result) {
    OpenResult open = OpenTargetPath(device, OpenFlags{});
    if (!open.target)
        return false;
    DiskGeometry geometry;
    int error = 0;
    if (!QueryGeometry(device, geometry, error)) {
        result.size = -1;
        result.mediaType = 11;
        return false;
    }
    int64_t size = 0;
    if (QuerySize(device, size, error))
        result.size = size;
    else
        result.size = static_cast<int64_t>(geometry.cylinders) * geometry.tracksPerCylinder *
                      geometry.sectorsPerTrack * geometry.bytesPerSector;
    // RemovableMedia or FixedMedia, as the system's list of media types numbers them.
    result.mediaType = ReadRemovableAttribute(device) ? 11 : 12;
    return true;
}

void CloseTarget(std::unique_ptr<Target>& handle) {
    handle.reset();
}

void DismountAndReplug(const std::string& device, int tries, RunView& view) {
    // An image file has no file system mounted from it: nothing to wait for.
    if (!device.empty() && IsBlockDevice(device)) {
        for (int attempt = 0; attempt < tries; ++attempt) {
            int error = 0;
            if (UnmountAllOf(device, error)) {
                RereadPartitions(device, error);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }
    view.ReplugPrompt(
        Translate("tstReplug", "Please replug device now (without dismounting) and press \"OK\"."),
        Translate("tstInfo", "Info"));
    view.RefreshDeviceLists();
}

}  // namespace drovask
