/*
 * Builds the key that names a target across runs, from the most lasting fact it can find: a
 * backing file, then a serial, then the bare path.
 */
#include "run/device_identity.h"

#include <filesystem>

#include "platform/block_devices.h"
#include "platform/disks.h"
#include "platform/sys_block.h"

namespace drovask {

TDeviceIdentity DeviceIdentityOf(const std::string& path, int64_t size) {
    TDeviceIdentity identity;
    identity.node = path;
    identity.size = size;
    std::error_code ignored;
    // A failure gives an empty path here, and a file's key then uses the path as given.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
    if (!IsBlockDevice(path)) {
        identity.key = "file:" + (resolved.empty() ? path : resolved.string());
        return identity;
    }
    const std::string number = BlockDeviceNumberOf(path);
    // Stands when sysfs has no entry for the device or gives neither a backing file nor a serial.
    identity.key = "node:" + path;
    std::optional<TSysBlockAttributes> disk = ReadSysBlockHolding(number, "/sys");
    if (!disk)
        return identity;
    ReadSysBlockDetails(*disk);
    // A partition is told by its place after the disk's name (sdb1 -> "1").
    const std::string name = resolved.filename().string();
    // Empty for a whole disk, so serial X gives "serial:X#" for the disk and "serial:X#1" for its
    // first partition.
    const std::string part =
        name.rfind(disk->name, 0) == 0 ? name.substr(disk->name.size()) : std::string();
    if (!disk->backingFile.empty())
        identity.key = "backing:" + disk->backingFile + "#" + part;
    else if (!disk->serial.empty())
        identity.key = "serial:" + disk->serial + "#" + part;
    else if (!disk->deviceSerial.empty())
        identity.key = "serial:" + disk->deviceSerial + "#" + part;
    return identity;
}

}  // namespace drovask
