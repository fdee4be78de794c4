#pragma once
// Runs that would read or write the storage they work on through another name, found
// before the target is opened and before any file is created or truncated.
#include <optional>
#include <string>

#include "run/run_options.h"

namespace drovask {

struct TTargetFileSystem {
    std::string device;      // its block device, e.g. /dev/sdb1
    std::string mountPoint;  // where it is mounted
};

// The file system of the target that holds path (a file or a name not made yet): one on
// the target or one of its partitions, or on another loop device over the same file.
// None when path lies elsewhere. A run that writes to the target unmounts and
// overwrites that file system, so its report and its log must not be there.
std::optional<TTargetFileSystem> TargetFileSystemHolding(const std::string& path,
                                                         const std::string& target);

// Empty when the image file of a save or load shares no storage with the target.
// Otherwise the line that names the conflict: the image is the target itself, the
// file behind the loop device that is the target, or lies on a file system that lives
// on the target (or one of its partitions).
std::string ImageTargetConflict(const std::string& imageFile, const std::string& target);

// Empty when a writing action may go to the target. A disk image file that backs a
// loop device is refused: writing under the loop device corrupts whatever it holds,
// mounted file systems first. The line names the loop devices and their mount points.
std::string BackingFileConflict(const std::string& target);

// The refusal of a run before its target is opened: one of the two above, as the
// run's options call for (a save's image file counts as written to). Empty when the run may go on.
std::string StorageConflictOf(const TRunOptions& options, bool writes);

}  // namespace drovask
