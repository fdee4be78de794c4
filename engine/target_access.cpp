#include "engine/target_access.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/file.h"
#include "platform/stop_signals.h"
#include "platform/sys_block.h"
#include "text/safe_format.h"
#include "text/translate.h"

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

// A temporary file has no geometry of its own: the one QueryGeometry gives a regular file.
DiskGeometry FileGeometry(int64_t size) {
    DiskGeometry geometry{0, 255, 63, 512};
    geometry.cylinders = static_cast<uint64_t>(size) / (255 * 63 * 512);
    return geometry;
}

TOpenedTarget Failed(int error, std::string text = {}) {
    TOpenedTarget opened;
    opened.error = error;
    opened.errorText = std::move(text);
    return opened;
}

// A failed open: the service's refusal, what the path is when it is the wrong kind of
// file, or else the errno.
TOpenedTarget Failed(OpenResult& open, const std::string& path, bool regularOnly) {
    if (open.fileType != TFileType::None)
        return Failed(
            open.error,
            SafeFormat(regularOnly
                           ? Translate("tstNotRegularFile", "%s is %s, not a regular file.")
                           : Translate("tstNotDiskOrFile", "%s is %s, not a disk, volume or file."),
                       {path, FileTypeText(open.fileType)}));
    return Failed(open.error, std::move(open.errorText));
}

std::string EmptyTargetText(const std::string& path) {
    return SafeFormat(Translate("tstTargetEmpty", "The target %s is empty (size 0)."), {path});
}

// Opens a block device exclusively. For a moment after an unmount (or after any
// descriptor opened for writing was closed) udev probes the device and the
// exclusive open is refused with EBUSY: it is tried again for a few seconds.
OpenResult OpenExclusive(const std::string& device, const OpenFlags& flags) {
    using namespace std::chrono_literals;
    constexpr auto kBusyWait = 3000ms, kStep = 100ms;
    OpenResult open = OpenTargetPath(device, flags);
    for (auto waited = 0ms; !open.target && open.error == EBUSY && waited < kBusyWait;
         waited += kStep) {
        if (StopSignalReceived()) {
            open.error = EINTR;
            break;
        }
        std::this_thread::sleep_for(kStep);
        open = OpenTargetPath(device, flags);
    }
    return open;
}

// Why an exclusive open of the device was refused, as far as the system tells who
// holds it: a file system mounted again, a device built on it, or else some program.
std::string InUseText(const std::string& device) {
    const std::vector<MountEntry> mounts = MountsOf(device);
    if (!mounts.empty())
        return SafeFormat(Translate("tstDeviceInUseMounted", "%s is in use: %s is mounted at %s."),
                          {device, mounts.front().source, mounts.front().mountPoint});
    std::string holders;
    for (const TSysBlockHolder& holder : ReadSysBlockHolders(BlockDeviceNumberOf(device), "/sys")) {
        if (!holders.empty())
            holders += ", ";
        holders += holder.name;
        if (!holder.mappedName.empty())
            holders += " (" + holder.mappedName + ")";
    }
    if (!holders.empty())
        return SafeFormat(Translate("tstDeviceInUseByHolders",
                                    "%s is in use by what the system has built on it: %s."),
                          {device, holders});
    return SafeFormat(
        Translate("tstDeviceInUse", "%s is in use: another program has it open exclusively."),
        {device});
}

void LogUnmounted(const std::vector<MountEntry>& unmounted, RunView* view) {
    if (!view)
        return;
    for (const MountEntry& mount : unmounted)
        view->AppendLog(SafeFormat(Translate("tstUnmounted", "Unmounted %s from %s."),
                                   {mount.source, mount.mountPoint}),
                        kLogBlack);
}

// Opens a volume or a whole disk; size and I/O unit from its geometry.
TOpenedTarget OpenDevice(const std::string& device, TAccess access, RunView* view) {
    if (device.empty())
        return Failed(ENODEV);
    OpenFlags flags;
    flags.write = access == TAccess::ReadWrite;
    if (flags.write && IsReadOnlyBlockDevice(device))
        // Every write would fail and be counted as a defect of the drive; its file
        // systems stay mounted.
        return Failed(EROFS, SafeFormat(Translate("tstDeviceReadOnly",
                                                  "%s is write-protected (read-only): nothing "
                                                  "can be written to it."),
                                        {device}));
    if (flags.write && IsBlockDevice(device)) {
        // Writing under a mounted file system corrupts it; the user agreed to lose
        // its data, so it is unmounted, and the device is then held exclusively.
        int error = 0;
        std::vector<MountEntry> unmounted;
        const bool allGone = UnmountAllOf(device, error, &unmounted);
        LogUnmounted(unmounted, view);
        if (!allGone)
            return Failed(error);
        flags.exclusive = true;
    }
    OpenResult open =
        flags.exclusive ? OpenExclusive(device, flags) : OpenTargetPath(device, flags);
    if (!open.target && flags.exclusive && open.error == EBUSY)
        return Failed(open.error, InUseText(device));
    if (!open.target)
        return Failed(open, device, false);

    DiskGeometry geometry;
    int error = 0;
    if (!QueryGeometry(device, geometry, error))
        return Failed(error);  // the handle closes as `open` goes; the query's code stays

    TOpenedTarget opened;
    opened.geometry = geometry;
    opened.ioUnit = geometry.sectorsPerTrack * geometry.bytesPerSector;
    int64_t size = 0;
    if (QuerySize(device, size, error))
        opened.size = size;
    else
        opened.size = static_cast<int64_t>(geometry.cylinders) * geometry.tracksPerCylinder *
                      geometry.sectorsPerTrack * geometry.bytesPerSector;
    if (opened.size == 0) {
        // A card reader without a card shows a device of size 0.
        if (IsBlockDevice(device))
            return Failed(ENOMEDIUM);
        return Failed(EINVAL, EmptyTargetText(device));
    }
    opened.handle = std::move(open.target);
    return opened;
}

// Whether files already take more than 1 % of what a user can have on the volume.
// The root reserve (f_bfree - f_bavail, on ext4 also a few blocks kept for the file
// system's own use) is no user's space, so it counts neither as free nor as used.
bool VolumeNotEmpty(const VolumeSpace& space) {
    const int64_t reserve = std::max<int64_t>(space.free - space.available, 0);
    const int64_t userTotal = space.total - reserve;
    return space.available < userTotal - userTotal / 100;
}

// Reserves room for the temporary file: as much of `wanted` as fits, within 64 KiB.
// The free space that statvfs shows is not all a file can have (ext4 takes blocks
// for the file's own extent tree, and other writers may be at work), so a refused
// size is stepped down by growing steps, and the gap to the last refusal is then
// halved. A failed reservation gives back all the file's room, so the size that
// fitted is reserved again at the end. Returns the reserved size (0: nothing fits),
// `wanted` where the file system cannot reserve, or -1 with error set.
int64_t ReserveRoom(Target& file, int64_t wanted, int& error) {
    constexpr int64_t kPrecision = 65536;
    constexpr int kMaxTries = 64;
    int64_t fits = 0;              // largest size known to fit
    int64_t failsAt = wanted + 1;  // smallest size known not to fit
    int64_t step = kPrecision;
    int64_t attempt = wanted;
    bool reserved = false;  // whether `fits` is what is reserved now
    for (int tries = 0; tries < kMaxTries && attempt > 0; ++tries) {
        const int result = file.Allocate(attempt);
        if (result == EOPNOTSUPP || result == ENOSYS)
            return wanted;  // the writes will find out; running out of room ends them
        if (result != 0 && result != ENOSPC) {
            error = result;
            return -1;
        }
        reserved = result == 0;
        if (reserved) {
            fits = attempt;
        } else {
            failsAt = attempt;
            if (fits >= failsAt)
                fits = 0;  // another writer took the room meanwhile: step down again
        }
        if (failsAt > wanted)
            return fits;
        if (reserved && failsAt - fits <= kPrecision)
            return fits;
        if (fits > 0 && failsAt - fits <= kPrecision) {
            attempt = fits;  // reserve it again
        } else if (fits > 0) {
            attempt = fits + (failsAt - fits) / 2 / 512 * 512;
        } else {
            attempt = failsAt - step;
            step *= 2;
        }
    }
    return reserved ? fits : 0;
}

}  // namespace

std::string FileTypeText(TFileType fileType) {
    switch (fileType) {
        case TFileType::Directory:
            return Translate("tstFileTypeFolder", "a folder");
        case TFileType::Fifo:
            return Translate("tstFileTypeFifo", "a FIFO");
        case TFileType::BlockDevice:
            return Translate("tstFileTypeBlock", "a block device");
        case TFileType::CharacterDevice:
            return Translate("tstFileTypeCharacter", "a character device");
        case TFileType::Socket:
            return Translate("tstFileTypeSocket", "a socket");
        case TFileType::Link:
            return Translate("tstFileTypeSymlink", "a symbolic link");
        default:
            return Translate("tstFileTypeOther", "a special file");
    }
}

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
    const std::string path = directory + kTempFileName;

    OpenFlags flags;
    flags.deleteOnClose = !keep;
    flags.noFollow = true;
    flags.regularOnly = true;
    if (access == TAccess::Read) {
        OpenResult open = OpenTargetPath(path, flags);
        if (!open.target)
            return Failed(open, path, true);
        TOpenedTarget opened;
        opened.ioUnit = 512;
        opened.size = open.target->Size();
        if (opened.size == 0)
            return Failed(EINVAL, EmptyTargetText(path));
        opened.geometry = FileGeometry(opened.size);
        opened.handle = std::move(open.target);
        return opened;
    }

    // The file is replaced before the free space is measured, so that the room of
    // an earlier file of this name (a delayed write's, or one left by a run that was
    // killed) counts as free.
    flags.write = true;
    flags.create = true;
    // A new file, not the old one emptied: a file of this name may be another name (a
    // hard link) of a file that somebody keeps.
    TFileStatus existing;
    if (ExamineFile(path, false, existing) == 0 && existing.type == TFileType::Regular) {
        std::error_code ignored;  // a name that cannot go fails the open that follows
        std::filesystem::remove(path, ignored);
    }
    OpenResult open = OpenTargetPath(path, flags);
    if (!open.target)
        return Failed(open, path, true);
    // A kept file that cannot be used after all must not stay on the volume.
    const auto fail = [&](int error) {
        open.target.reset();
        std::error_code ignored;
        if (keep)
            std::filesystem::remove(path, ignored);
        return Failed(error);
    };

    VolumeSpace space;
    int error = 0;
    if (!QueryVolumeSpace(directory, space, error))
        return fail(error);
    int64_t size = space.available;
    const int64_t limit = FileSystemSizeLimit(FileSystemNameOfMount(directory));
    if (limit > 0 && size > limit) {
        size = limit;
        Ask(view, FileSizeLimitMessage(size), Translate("tstWarning", "Warning"),
            TMsgIcon::Information, TMsgButtons::Ok);
    } else if (VolumeNotEmpty(space)) {
        Ask(view,
            Translate("tstDriveNotEmpty",
                      "Drive is not empty, complete space test will impossible."),
            Translate("tstWarning", "Warning"), TMsgIcon::Information, TMsgButtons::Ok);
    }

    size = ReserveRoom(*open.target, size, error);
    if (size < 0)
        return fail(error);
    if (size == 0)
        return fail(ENOSPC);
    TOpenedTarget opened;
    opened.ioUnit = 512;
    opened.size = size;
    opened.geometry = FileGeometry(size);
    opened.handle = std::move(open.target);
    return opened;
}

TOpenedTarget OpenLogicalDrive(const std::string& device, TAccess access, RunView* view) {
    return OpenDevice(device, access, view);
}

TOpenedTarget OpenPhysicalDrive(const std::string& device, TAccess access, RunView* view) {
    return OpenDevice(device, access, view);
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
