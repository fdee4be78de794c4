// Low level initialization from the console on disk image files: the listing, the new
// table with its FAT volume as the system's tools read it, and the refusals that leave
// the image as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::ProcessResult;
using testing::RunCommand;
using testing::TempDir;

// RunProgram takes the program as the first element, so callers pass the switches alone.
ProcessResult Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return testing::RunProgram(arguments);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The string starts as zeros and keeps its full length, so whatever a shorter file cannot supply
// comes back as zeros.
std::string Bytes(const std::string& path, int64_t offset, int64_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(static_cast<size_t>(length), '\0');
    in.read(bytes.data(), length);
    return bytes;
}

// Each test gets its own fixture and so its own folder. dir has to stay declared before image,
// whose initializer uses it.
struct CliPartition : ::testing::Test {
    TempDir dir;
    std::string image = dir.File("card.img");
    // Growing the file with resize_file fills it with zeros without writing them, so even the 5
    // GiB image takes hardly any space on a file system with sparse files.
    void Make(int64_t size) {
        testing::CreateFile(image, 0, 0, true);
        std::filesystem::resize_file(image, size);
    }
};

TEST_F(CliPartition, ListingABlankDiskChangesNothing) {
    Make(64 << 20);
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=2", "/START=" + image});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A cylinder is 255 * 63 = 16065 sectors or 8225280 bytes, and 67108864 / 8225280 is 8.16, of
    // which the whole cylinders count.
    EXPECT_TRUE(Contains(result.output, "67108864 bytes, 8 cylinders of 255 heads and 63 sectors"))
        << result.output;
    EXPECT_TRUE(Contains(result.output, "Sector 0 holds no partition table")) << result.output;
    EXPECT_TRUE(Contains(result.output, "(67077120 bytes)")) << result.output;
    EXPECT_TRUE(Contains(result.output, "Test completed, total 0 errors found."));
    EXPECT_FALSE(Contains(result.output, "Drive map"));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print a mebibyte of bytes.
    EXPECT_TRUE(Bytes(image, 0, 1 << 20) == std::string(1 << 20, '\0'));
}

TEST_F(CliPartition, AFileSmallerThanOneSectorIsRefused) {
    Make(100);
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=2", "/START=" + image});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "Test fail: The device holds 100 bytes, less than the "
                         "sector of a partition table."))
        << result.output;
}

TEST_F(CliPartition, WithoutATerminalTheQuestionIsAnsweredNoAndNothingIsWritten) {
    Make(64 << 20);
    const ProcessResult result =
        Cli({"/ACCESS=2", "/ACTION=2", "/NEWPART=FAT32", "/START=" + image});
    // Status 3 is a run declined at its question; a run refused for its disk ends with 2.
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(Contains(result.output, "will be DESTROYED")) << result.output;
    EXPECT_TRUE(Contains(result.output, "Nothing was written.")) << result.output;
    EXPECT_TRUE(Bytes(image, 0, 1 << 20) == std::string(1 << 20, '\0'));
}

TEST_F(CliPartition, Fat16PartitionHoldsAVolumeTheToolsRead) {
    if (RunCommand("command -v mdir >/dev/null && command -v blkid >/dev/null") != 0)
        GTEST_SKIP() << "mtools and blkid are needed";
    // 1 GiB is 2097152 sectors, or 130.5 cylinders. The 130 whole ones hold 2088450 sectors; less
    // the 63 before the partition and the 63 of the last track, 2088324 remain.
    Make(1LL << 30);
    const ProcessResult result =
        Cli({"/ACCESS=2", "/ACTION=2", "/NEWPART=fat16lba", "/SURE", "/START=" + image});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // 1 GiB: 130 whole cylinders from sector 63, ending one track before the last.
    EXPECT_TRUE(Contains(result.output,
                         "exists   FAT16 (LBA)            0          1         "
                         "63     2088324"))
        << result.output;
    // With /SURE the question is not asked, so its warning must not appear.
    EXPECT_FALSE(Contains(result.output, "DESTROYED"));

    const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
    EXPECT_TRUE(Contains(dump, "start=          63, size=     2088324, type=e\n")) << dump;
    // The volume starts at sector 63, which is byte 63 * 512 = 32256; blkid and mdir both need
    // that offset, as they are given the whole disk image.
    const std::string probe = CommandOutput("blkid -p -o export -O 32256 '" + image + "'");
    EXPECT_TRUE(Contains(probe, "TYPE=vfat")) << probe;
    EXPECT_TRUE(Contains(probe, "VERSION=FAT16")) << probe;
    // The error stream is merged in, so the text is found whichever stream mdir prints it on and a
    // failure shows its message.
    const std::string volume = "MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "@@32256' ::/ 2>&1";
    EXPECT_TRUE(Contains(CommandOutput(volume), "No files")) << CommandOutput(volume);

    // Without /NEWPART this run only lists, so it shows that the table can be read back from the
    // image. Behind the partition 2097152 - 63 - 2088324 = 8765 sectors are left, fewer than the
    // 16065 of a cylinder.
    const ProcessResult again = Cli({"/ACCESS=2", "/ACTION=2", "/START=" + image});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Contains(again.output, "The partition table is valid.")) << again.output;
    EXPECT_TRUE(Contains(again.output, "0    exists   FAT16 (LBA)")) << again.output;
    // What is true of the space after the partition, once, and no pass of a test.
    EXPECT_TRUE(Contains(again.output,
                         "is less than one cylinder (7.84 MB): no further "
                         "partition fits."))
        << again.output;
    EXPECT_FALSE(Contains(again.output, "Free space:")) << again.output;
    EXPECT_FALSE(Contains(again.output, "There is no free space")) << again.output;
    EXPECT_FALSE(Contains(again.output, "Pass #1")) << again.output;
}

// The sizes miss a limit each: FAT16 stays below 4 GiB even with 64 KiB clusters, 24 MiB has only
// 49152 sectors for the 65525 clusters of FAT32, 7 MiB is less than a cylinder's 7.84, and a 1 MiB
// disk has nothing behind its first MiB.
TEST_F(CliPartition, SizeTheTypeCannotHoldIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        int64_t size;
        const char* type;
        const char* layout;  // "" or a further switch
        const char* says;
    } const cases[] = {
        {5LL << 30, "FAT16", "", "A FAT16 volume cannot hold"},
        {24LL << 20, "FAT32", "", "A FAT32 volume needs at least 65525 clusters"},
        {7LL << 20, "FAT16", "",
         "The disk (7.00 MB) is smaller than one cylinder (7.84 MB): no partition fits on it."},
        {1LL << 20, "FAT16", "/ALIGN=1M",
         "No whole MiB is free behind the first MiB of the disk (1.00 MB): no aligned "
         "partition fits."},
    };
    for (const Case& c : cases) {
        Make(c.size);
        std::vector<std::string> switches = {"/ACCESS=2", "/ACTION=2",
                                             std::string("/NEWPART=") + c.type, "/SURE"};
        // An empty string would otherwise reach the program as an argument of its own.
        if (*c.layout != '\0')
            switches.push_back(c.layout);
        switches.push_back("/START=" + image);
        const ProcessResult result = Cli(switches);
        // /SURE has already answered the question, so status 2 can only stand for the refusal of
        // the size, not for a declined run.
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, std::string("Test fail: ") + c.says)) << result.output;
        EXPECT_TRUE(Bytes(image, 0, 1 << 20) == std::string(1 << 20, '\0')) << c.type;
    }
}

}  // namespace
}  // namespace drovask
