#pragma once
// The kernel's sysfs: the folder of a block device and the reading of its attributes.
#include <sys/types.h>

#include <string>

namespace drovask {

// "/sys/dev/block/MAJ:MIN", the entry of the block device with this number (a link to
// its folder under /sys/block, or under its disk's for a partition).
std::string SysBlockFolder(dev_t device, const std::string& sysRoot = "/sys");

// The first line of an attribute file without its line end; empty when the file cannot be
// read.
std::string ReadSysfsLine(const std::string& file);

// The whole attribute without the one line end the kernel puts after it: exact, for a value
// that is a file's name (a loop device's backing file), which may hold a line end itself.
std::string ReadSysfsName(const std::string& file);

// The same without the blanks at its ends, for a value the kernel pads (a model, a
// vendor) or a number.
std::string ReadSysfsAttribute(const std::string& file);

}  // namespace drovask
