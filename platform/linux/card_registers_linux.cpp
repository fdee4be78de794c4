/*
 * Finds out how the block device at a path is attached and, where it sits on an mmc host, reads
 * its SD status. The device number leads to the disk's sysfs data, and the device path there
 * decides the bus. Each early return hands back the registers as filled so far.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/card_registers.h"
#include "platform/linux/sysfs.h"
#include "platform/sys_block.h"

namespace drovask {

TCardRegisters ReadCardRegisters(const std::string& devicePath, const std::string& sysRoot) {
    TCardRegisters registers;
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return registers;
    const std::string number =
        std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    std::optional<TSysBlockAttributes> disk = ReadSysBlockHolding(number, sysRoot);
    if (!disk)
        return registers;
    ReadSysBlockDetails(*disk);
    // Tested before mmc, so a path that contains both counts as USB and its ssr attribute is never
    // read.
    if (disk->devicePath.find("/usb") != std::string::npos) {
        registers.bus = TCardBus::Usb;
        return registers;
    }
    // Either sign is enough: "/mmc" in the device path, or a name that begins with "mmcblk", such
    // as mmcblk0.
    if (disk->devicePath.find("/mmc") == std::string::npos && disk->name.rfind("mmcblk", 0) != 0)
        return registers;
    registers.bus = TCardBus::SdHost;
    registers.sdStatus = ReadSysfsAttribute(disk->folder + "/device/ssr");
    return registers;
}

}  // namespace drovask
