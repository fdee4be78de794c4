// The boot programs of a new table as a PC runs them: a disk made by the console boots in
// qemu, and the text screen tells what the program did.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// An active partition is started (its volume's program asks for the disk to be taken
// out); without one the table's program says so and the firmware goes on to its next
// boot device, which it tells of in turn.
TEST(BootProgram, StartsTheActivePartitionOrHandsThePcBackToItsFirmware) {
    if (testing::RunCommand("command -v qemu-system-i386 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-system-i386 (qemu-system-x86) is needed to boot the disk";
    struct Case {
        const char* newPartition;
        std::vector<std::string> screen;
        const char* never;
    } const cases[] = {
        {"/NEWPART=FAT16,ACTIVE",
         {"Remove disks or other media.", "Press any key to restart"},
         "No bootable partition"},
        {"/NEWPART=FAT16",
         {"No bootable partition", "No bootable device"},
         "Invalid partition table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newPartition);
        testing::TempDir dir;
        const std::string image = dir.File("stick.img");
        testing::CreateFile(image, 64 << 20, 0, true);
        const testing::ProcessResult made =
            testing::RunProgram({DROVASK_CLI_PATH, "/ACCESS=2", "/ACTION=2", c.newPartition,
                                 "/SURE", "/START=" + image});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::vector<std::string> argv = {"/usr/bin/env", "python3",
                                         DROVASK_SOURCE_DIR "/tests/system/boot_screen.py", image};
        argv.insert(argv.end(), c.screen.begin(), c.screen.end());
        const testing::ProcessResult booted = testing::RunProgram(argv);
        EXPECT_EQ(booted.exitCode, 0) << booted.output;
        EXPECT_EQ(booted.output.find(c.never), std::string::npos) << booted.output;
    }
}

}  // namespace
}  // namespace drovask
