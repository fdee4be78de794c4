/*
 * Maps type names from a probe or the kernel to customary ones and passes unknown names through
 * unchanged.
 */
#include "platform/filesystem_name.h"

namespace drovask {

std::string FileSystemNameFromProbe(const std::string& type, const std::string& version) {
    // A given version is the more exact name, such as FAT32.
    if (type == "vfat")
        return version.empty() ? "FAT" : version;
    if (type == "exfat")
        return "exFAT";
    if (type == "ntfs")
        return "NTFS";
    return type;
}

std::string FileSystemNameFromKernelType(const std::string& fsType) {
    // These name kernel drivers, which do not tell the FAT variant.
    if (fsType == "vfat" || fsType == "msdos")
        return "FAT";
    if (fsType == "exfat")
        return "exFAT";
    if (fsType == "ntfs" || fsType == "ntfs3")
        return "NTFS";
    return fsType;
}

}  // namespace drovask
