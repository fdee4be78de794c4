#pragma once
// The names the program shows for file systems, from what libblkid or the kernel
// calls them.
#include <string>

namespace drovask {

// From libblkid's TYPE and VERSION: "vfat" gives its VERSION ("FAT12", "FAT16",
// "FAT32"), "exfat" "exFAT", "ntfs" "NTFS"; other types stay as they are ("ext4").
std::string FileSystemNameFromProbe(const std::string& type, const std::string& version);

// From the kernel's type in the mount table, when the device cannot be probed. The
// kernel does not tell FAT16 from FAT32: "vfat" gives "FAT", whose limits are the
// narrower ones.
std::string FileSystemNameFromKernelType(const std::string& fsType);

}  // namespace drovask
