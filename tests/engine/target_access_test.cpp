/*
 * Checks the file size limit looked up by file system name, where 0 stands for no limit, and the
 * warning text built from a limit.
 */
#include "engine/target_access.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

// Case is ignored and the match is at the start: FAT12 falls back to FAT, exFAT matches nothing.
TEST(FileSystemSizeLimit, MatchesTheLongestKnownPrefix) {
    struct Case {
        const char* name;
        int64_t limit;
    } cases[] = {
        {"FAT32", 4288675840LL},
        {"fat32", 4288675840LL},
        {"FAT", 2147483647LL},
        {"FAT12", 2147483647LL},
        {"FAT16", 2147483647LL},
        {"NTFS", 0},
        {"ext4", 0},
        {"exFAT", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSystemSizeLimit(c.name), c.limit) << c.name;
}

// 4288675840 / 1048576 = 4090, shown with grouping and two decimals.
TEST(FileSystemSizeLimit, WarningNamesTheTestedSizeInMegabytes) {
    EXPECT_EQ(FileSizeLimitMessage(4288675840LL),
              "Used file system does not support the desired file size and in the selected access "
              "type will be tested only 4,090.00 MBytes.");
}

}  // namespace
}  // namespace drovask
