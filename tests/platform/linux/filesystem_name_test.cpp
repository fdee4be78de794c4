/*
 * Checks the lookups that turn probe results and kernel types into displayed names, and error
 * numbers into text, with fixed inputs and no device.
 */
#include "platform/filesystem_name.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/system_error.h"

namespace drovask {
namespace {

TEST(FileSystemNameTest, NamesFromProbeAsTheProgramShowsThem) {
    struct Case {
        const char* type;
        const char* version;
        const char* name;
    };
    // For vfat the version decides the name, and an empty one falls back to plain "FAT". For ext4
    // the version "1.0" must not appear in the name.
    const Case cases[] = {
        {"vfat", "FAT12", "FAT12"}, {"vfat", "FAT16", "FAT16"}, {"vfat", "FAT32", "FAT32"},
        {"vfat", "", "FAT"},        {"exfat", "1.0", "exFAT"},  {"ntfs", "", "NTFS"},
        {"ext4", "1.0", "ext4"},    {"btrfs", "", "btrfs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSystemNameFromProbe(c.type, c.version), c.name) << c.type << " " << c.version;
}

TEST(FileSystemNameTest, NamesFromKernelTypeNeverClaimFat32) {
    // The kernel's "vfat" covers every FAT width, so nothing more exact than "FAT" can be said.
    const std::pair<const char*, const char*> cases[] = {
        {"vfat", "FAT"},  {"msdos", "FAT"},   {"exfat", "exFAT"}, {"ntfs3", "NTFS"},
        {"ntfs", "NTFS"}, {"tmpfs", "tmpfs"}, {"ext4", "ext4"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(FileSystemNameFromKernelType(type), name) << type;
}

TEST(SystemErrorTextTest, GivesTheSystemsText) {
    EXPECT_EQ(SystemErrorText(EIO), "Input/output error");
    EXPECT_EQ(SystemErrorText(EBUSY), "Device or resource busy");
    // An unknown number must still give some text to show.
    EXPECT_FALSE(SystemErrorText(99999).empty());
}

}  // namespace
}  // namespace drovask
