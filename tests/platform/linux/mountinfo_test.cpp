/*
 * Checks how text in the format of Linux's mountinfo becomes mount entries and how a path is
 * matched to one of them. The tests go from the inside out: decoding one escaped field, parsing
 * one line, parsing a whole text, then looking up paths in a parsed list. The lookup test builds
 * its list with ParseMountInfo, so a parsing failure shows there too.
 */
#include "platform/linux/mountinfo.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

TEST(UnescapeMountFieldTest, DecodesOctalEscapesOnly) {
    // A doubled backslash in the source is one character, so the first field holds \040: octal 40
    // is 32, the space. What does not decode must come out unchanged, its backslash included.
    const std::pair<std::string, std::string> cases[] = {
        {"/media/my\\040stick", "/media/my stick"},
        {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
        {"/plain", "/plain"},
        {"/end\\04", "/end\\04"},    // too short to be an escape
        {"/bad\\089", "/bad\\089"},  // 8 is no octal digit
        {"\\040\\040", "  "},
    };
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(UnescapeMountField(field), expected) << field;
}

TEST(ParseMountInfoLineTest, ReadsDeviceNumbersPointTypeAndSource) {
    MountEntry entry;
    // The number of optional fields varies (two here, none below), so the type and source can be
    // located only from the lone "-" onwards.
    ASSERT_TRUE(
        ParseMountInfoLine("36 35 259:17 / /media/usb\\040stick rw,nosuid shared:1 master:2 - vfat "
                           "/dev/sdb1 rw,fmask=0022",
                           entry));
    EXPECT_EQ(entry.major, 259u);
    EXPECT_EQ(entry.minor, 17u);
    EXPECT_EQ(entry.mountPoint, "/media/usb stick");
    EXPECT_EQ(entry.fsType, "vfat");
    EXPECT_EQ(entry.source, "/dev/sdb1");

    // No optional fields at all.
    ASSERT_TRUE(ParseMountInfoLine("25 1 0:22 / /dev/shm rw - tmpfs tmpfs rw,size=10k", entry));
    // The entry is reused, so these values also show that a second parse replaces those of the
    // first.
    EXPECT_EQ(entry.major, 0u);
    EXPECT_EQ(entry.minor, 22u);
    EXPECT_EQ(entry.mountPoint, "/dev/shm");
    EXPECT_EQ(entry.source, "tmpfs");
}

TEST(ParseMountInfoLineTest, RejectsMalformedLines) {
    const char* const cases[] = {
        "",
        "36 35 8:1 / /mnt rw shared:1 ext4 /dev/sda1 rw",  // no separator
        "36 35 8:1 / /mnt rw - ext4",                      // no source
        "36 35 81 / /mnt rw - ext4 /dev/sda1 rw",          // no colon
        "36 35 8:x / /mnt rw - ext4 /dev/sda1 rw",
    };
    for (const char* line : cases) {
        MountEntry entry;
        EXPECT_FALSE(ParseMountInfoLine(line, entry)) << line;
    }
}

TEST(ParseMountInfoTest, KeepsOrderAndSkipsBrokenLines) {
    const auto mounts = ParseMountInfo(
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "garbage\n"
        "2 1 8:17 / /mnt/a rw - vfat /dev/sdb1 rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[1].mountPoint, "/mnt/a");
}

TEST(LongestMountPrefixTest, PicksTheVolumeHoldingThePath) {
    // Two entries share the mount point /mnt/a, so length alone cannot decide between them: the
    // later one must win, which makes the list's order matter.
    const auto mounts = ParseMountInfo(
        "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "2 1 8:17 / /mnt/a rw - vfat /dev/sdb1 rw\n"
        "3 1 8:33 / /mnt/ab rw - vfat /dev/sdc1 rw\n"
        "4 2 8:49 / /mnt/a rw - ext4 /dev/sdd1 rw\n");  // mounted over /mnt/a
    const std::pair<std::string, std::string> cases[] = {
        {"/mnt/a", "/dev/sdd1"},   {"/mnt/a/dir/file", "/dev/sdd1"}, {"/mnt/ab/file", "/dev/sdc1"},
        {"/mnt/abc", "/dev/sda2"},  // not under /mnt/ab
        {"/", "/dev/sda2"},        {"/home", "/dev/sda2"},
    };
    for (const auto& [path, source] : cases) {
        const MountEntry* found = LongestMountPrefix(mounts, path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->source, source) << path;
    }
    EXPECT_EQ(LongestMountPrefix(mounts, "relative/path"), nullptr);
    EXPECT_EQ(LongestMountPrefix({}, "/mnt"), nullptr);
}

}  // namespace
}  // namespace drovask
