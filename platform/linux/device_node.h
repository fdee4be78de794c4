#pragma once
// Finding the /dev node of a block device number.
#include <sys/types.h>

#include <string>

namespace drovask {

// The node under /dev that the kernel names for a block device number (from
// /sys/dev/block/MAJ:MIN/uevent), checked to carry that number; empty when none does.
std::string BlockDeviceNode(dev_t device);

}  // namespace drovask
