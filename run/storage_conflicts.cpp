/*
 * Finds out whether two names lead to the same storage by comparing device numbers and file
 * identities instead of path strings. StorageConflictOf picks the checks that a run's action and
 * access call for, and the first conflict found becomes the refusal. TargetFileSystemHolding puts
 * the file system question for any path, through the same helper as the image check. Nothing is
 * kept between calls, so an answer describes the system only as it was when asked.
 */
#include "run/storage_conflicts.h"

#include <cstdint>
#include <vector>

#include "platform/disks.h"
#include "platform/storage.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The question mark keeps the sentence whole when no mount is found for the path.
std::string MountPointOf(const std::string& path) {
    MountEntry mount;
    return FindMountOf(path, mount) ? mount.mountPoint : std::string("?");
}

std::string OnTargetText(const std::string& imageFile, uint64_t fileSystemDevice) {
    return SafeFormat(Translate("tstImgOnTarget",
                                "The image file %s lies on %s (mounted at %s), a file system of "
                                "the target; nothing was done."),
                      {imageFile, BlockDeviceName(fileSystemDevice), MountPointOf(imageFile)});
}

// Two device nodes can be separate files and still name one device, so the device numbers are
// compared as well as the file identities.
bool SameBlockDevice(const TPathInfo& a, const TPathInfo& b) {
    return a.kind == TPathKind::BlockDevice && b.kind == TPathKind::BlockDevice &&
           a.blockDevice == b.blockDevice;
}

// The file system holding file that lives on the target: on the target itself or one of
// its partitions, on another loop device over the target's backing file, or, when the
// target is a disk image, on a loop device over that file. 0 when none does.
uint64_t TargetFileSystemOf(const TPathInfo& file, const TPathInfo& disk) {
    // With no block device under the file's file system there is nothing to compare with the
    // target, and 0 already means no conflict to the callers.
    const uint64_t fileSystemDevice = FileSystemBlockDevice(file.id.device);
    if (fileSystemDevice == 0)
        return 0;
    TLoopBacking backing;
    if (disk.kind == TPathKind::BlockDevice) {
        // For the target /dev/sdb and a file on /dev/sdb1 the numbers differ, but the whole disk
        // of sdb1 is sdb, so it matches. With /dev/sdb1 as the target, a file on /dev/sdb2 does
        // not match, since its whole disk is sdb.
        if (fileSystemDevice == disk.blockDevice ||
            WholeDiskOf(fileSystemDevice) == disk.blockDevice)
            return fileSystemDevice;
        // Two loop devices over one file are one storage under two names.
        TLoopBacking fileLoop;
        // Both sides are taken to their whole disk first, so partitions of loop devices are
        // covered: the target /dev/loop0 and a file on /dev/loop1p1 match when both loops sit over
        // the same image.
        if (LoopBackingOf(WholeDiskOf(disk.blockDevice), backing) &&
            LoopBackingOf(WholeDiskOf(fileSystemDevice), fileLoop) &&
            fileLoop.fileId == backing.fileId)
            return fileSystemDevice;
    } else if (disk.kind == TPathKind::Regular) {
        // Here the target is itself the image: with card.img as the target and the file on
        // /dev/loop0p1, it matches when loop0 is backed by card.img.
        if (LoopBackingOf(WholeDiskOf(fileSystemDevice), backing) && backing.fileId == disk.id)
            return fileSystemDevice;
    }
    return 0;
}

}  // namespace

std::optional<TTargetFileSystem> TargetFileSystemHolding(const std::string& path,
                                                         const std::string& target) {
    const TPathInfo file = DescribePath(path);
    const TPathInfo disk = DescribePath(target);
    // A missing path is let through as long as it has a device, so a report or log can be checked
    // before it is created.
    if (disk.kind == TPathKind::Missing || file.id.device == 0)
        return std::nullopt;
    const uint64_t device = TargetFileSystemOf(file, disk);
    if (device == 0)
        return std::nullopt;
    // The mount point is looked up from the path, not the device, so it names the mount the path
    // really goes through.
    return TTargetFileSystem{BlockDeviceName(device), MountPointOf(path)};
}

std::string ImageTargetConflict(const std::string& imageFile, const std::string& target) {
    const TPathInfo image = DescribePath(imageFile);
    const TPathInfo disk = DescribePath(target);
    // Without the target or the image's folder the open or the creation fails anyway.
    if (disk.kind == TPathKind::Missing || image.id.device == 0)
        return {};
    // An image not created yet can be neither the target nor its backing file; only the file
    // system it would land on can conflict.
    const bool imageExists = image.kind != TPathKind::Missing;
    if (imageExists && (image.id == disk.id || SameBlockDevice(image, disk)))
        return SafeFormat(Translate("tstImgIsTarget",
                                    "The image file %s is the target itself; nothing was done."),
                          {imageFile});

    TLoopBacking backing;
    // The file system check below would not find this case: the backing file of /dev/loop0 usually
    // lies on another disk, outside the target.
    if (disk.kind == TPathKind::BlockDevice && imageExists &&
        LoopBackingOf(WholeDiskOf(disk.blockDevice), backing) && backing.fileId == image.id)
        return SafeFormat(Translate("tstImgBacksTarget",
                                    "The image file %s is the backing file of %s, the target; "
                                    "nothing was done."),
                          {imageFile, backing.device});
    if (const uint64_t fileSystemDevice = TargetFileSystemOf(image, disk); fileSystemDevice != 0)
        return OnTargetText(imageFile, fileSystemDevice);
    return {};
}

// Devices and files that do not exist yet pass at once, so a save to a new image name is not
// refused here.
std::string BackingFileConflict(const std::string& target) {
    const TPathInfo file = DescribePath(target);
    if (file.kind != TPathKind::Regular)
        return {};
    const std::vector<TLoopBacking> loops = LoopDevicesBackedBy(file.id);
    if (loops.empty())
        return {};
    // One file may back several loop devices, each perhaps mounted more than once, and the refusal
    // names them all, since each has to be detached.
    std::vector<std::string> named;
    for (const TLoopBacking& loop : loops) {
        const std::vector<std::string> points = MountPointsOf(loop.number);
        named.push_back(
            points.empty()
                ? SafeFormat(Translate("tstLoopNotMounted", "%s, not mounted"), {loop.device})
                : SafeFormat(Translate("tstLoopMountedAt", "%s, mounted at %s"),
                             {loop.device, Joined(points)}));
    }
    return SafeFormat(Translate("tstBacksLoopDevice",
                                "%s is the backing file of a loop device (%s): writing to it "
                                "would corrupt what the loop device holds. Detach the loop "
                                "device first; nothing was done."),
                      {target, Joined(named)});
}

std::string StorageConflictOf(const TRunOptions& options, bool writes) {
    // With TempFile access the image file is not compared with the target, but the backing file
    // check for a save below still applies.
    if (RowOf(options.action).needsImageFile && !options.imageFile.empty() &&
        options.access != TAccessType::TempFile) {
        const std::string conflict = ImageTargetConflict(options.imageFile, options.target);
        if (!conflict.empty())
            return conflict;
    }
    // A save replaces its image file: one that backs any loop device would leave that
    // device (and what is mounted from it) on a deleted file.
    if (options.action == TAction::Save && !options.imageFile.empty()) {
        const std::string conflict = BackingFileConflict(options.imageFile);
        if (!conflict.empty())
            return conflict;
    }
    // A run that only reads may use a disk image that backs a loop device; the refusal is for
    // writing.
    if (writes && options.access == TAccessType::Physical)
        return BackingFileConflict(options.target);
    return {};
}

}  // namespace drovask
