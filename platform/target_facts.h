#pragma once
// What the system knows about a run's target, for telling the user which target a
// run will touch: read from sysfs, udev's database and the mount table, without
// opening the device (unless a label probe is asked for).
#include <cstdint>
#include <string>
#include <vector>

namespace drovask {

struct TTargetFacts {
    bool exists = false;
    bool blockDevice = false;  // false: a regular file (a disk image)
    int64_t size = -1;         // bytes; negative when unknown or without a medium
    std::string model;         // vendor and model of the disk the device is or belongs to
    std::string backingFile;   // a loop device's backing file
    // File-system labels of the device and of its partitions, in the kernel's order.
    std::vector<std::string> labels;
    // Mount points of the file systems mounted from the device or its partitions.
    std::vector<std::string> mountPoints;
};

// probeLabels: where udev's database has no record of a volume, read its label with
// libblkid (this reads the start of the device).
TTargetFacts QueryTargetFacts(const std::string& path, bool probeLabels);

}  // namespace drovask
