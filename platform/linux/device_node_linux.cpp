/*
 * Turns a block device number into a path under /dev by trying the kernel's own name first and the
 * /dev/block/MAJ:MIN link second.
 */
#include "platform/linux/device_node.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "platform/linux/sysfs.h"

namespace drovask {

std::string BlockDeviceNode(dev_t device) {
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream uevent(SysBlockFolder(device) + "/uevent");
    std::string line;
    std::string candidates[2];
    // "DEVNAME=sda1" gives "/dev/sda1"; without such a line the first candidate stays empty and is
    // passed over.
    while (std::getline(uevent, line))
        if (line.starts_with("DEVNAME="))
            candidates[0] = "/dev/" + line.substr(8);
    candidates[1] = "/dev/block/" + number;
    for (const std::string& node : candidates) {
        struct stat info {};
        // A node of the right name may belong to another device, so its number must match too.
        if (!node.empty() && ::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
            info.st_rdev == device)
            return node;
    }
    return {};
}

}  // namespace drovask
