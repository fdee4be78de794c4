#pragma once
// Runs that would read or write the storage they work on through another name, found
// before the target is opened and before any file is created or truncated.
#include <string>

#include "run/run_options.h"

namespace drovask {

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
