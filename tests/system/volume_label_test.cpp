// A volume label with a blank in it, as udev records it: ID_FS_LABEL "MY_STICK" (its
// blanks made '_') beside ID_FS_LABEL_ENC "MY\x20STICK". The console's list, the question
// before a destructive run and the run's report name the volume as the user named it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/block_devices.h"
#include "platform/udev_record.h"
#include "run/run_log_lines.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::ProcessResult;

// Takes its vector by value, so putting the program's path in front changes a copy and the
// caller's list of arguments stays as it was.
std::vector<std::string> Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return arguments;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Prepares two volumes with a blank in their labels: an ext4 one that is mounted, and a FAT16 one
// that is formatted but left unmounted. The tests thus meet a volume named by its mount point as
// well as one named by its device path.
class VolumeLabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        // A skip leaves SetUp at once and the test body does not run, so the pointers below are
        // never used while still null.
        if (testing::RunCommand("udevadm control --ping >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "udev is not running: it keeps no records of the volumes to read "
                            "(scripts/test.sh runs the suite with udev)";
        testing::CreateFile(dir.File("stick.img"), 16 * 1048576, 0, true);
        testing::CreateFile(dir.File("card.img"), 32 * 1048576, 0, true);
        stickLoop = std::make_unique<testing::LoopDevice>(dir.File("stick.img"));
        cardLoop = std::make_unique<testing::LoopDevice>(dir.File("card.img"));
        stick = std::make_unique<testing::MountedFileSystem>(stickLoop->Device(),
                                                             "mkfs.ext4 -q -F -m 0 -L 'MY STICK'");
        // The label stands in single quotes because the shell would otherwise split it at the
        // blank. The FAT type is fixed with -F 16, as the list test expects [FAT16].
        ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 16 -n 'MY CARD' " + cardLoop->Device() +
                                      " >/dev/null"),
                  0);
        // Has to follow both mkfs commands: a record taken before them could not hold the new
        // labels.
        testing::RefreshUdevRecords({stickLoop->Device(), cardLoop->Device()});
        // Else the program reads the labels from the devices, and what is shown here would
        // not come from udev's records.
        ExpectRecordedAsUdevDoes(stickLoop->Device(), "MY_STICK");
        // A failed ASSERT inside the helper leaves the helper alone, not SetUp. The failure is
        // still recorded as fatal, and googletest then does not run the test body.
        ExpectRecordedAsUdevDoes(cardLoop->Device(), "MY_CARD");
    }

    // Checks that a record exists, that it holds the label with '_' for the blank, and that the
    // record is accepted as describing the medium now in the device.
    static void ExpectRecordedAsUdevDoes(const std::string& device, const std::string& mangled) {
        const TUdevRecord record = ReadUdevRecord(BlockDeviceNumberOf(device));
        ASSERT_TRUE(record.found) << device;
        EXPECT_EQ(record.Property("ID_FS_LABEL"), mangled) << device;
        std::string diskseq;
        // For /dev/loop3 this reads /sys/class/block/loop3/diskseq. The >> takes one word without
        // the newline, and the string stays empty if the file cannot be read.
        std::ifstream("/sys/class/block/" + std::filesystem::path(device).filename().string() +
                      "/diskseq") >>
            diskseq;
        EXPECT_TRUE(UdevRecordDescribesMedium(record, diskseq, device)) << device;
    }

    // The order of these members matters. They are destroyed in reverse, so the mounted file
    // system goes first, then the loop devices, and last the directory that holds their image
    // files.
    testing::TempDir dir;
    std::unique_ptr<testing::LoopDevice> stickLoop, cardLoop;
    std::unique_ptr<testing::MountedFileSystem> stick;
};

TEST_F(VolumeLabelTest, TheConsolesListShowsTheLabelAsItIs) {
    const ProcessResult list = testing::RunProgram(Cli({"--list", "/ALL", "/ACCESS=1"}));
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_TRUE(Contains(list.output, stick->MountPoint() + "/ - \"MY STICK\" [ext4]"))
        << list.output;
    EXPECT_TRUE(Contains(list.output, cardLoop->Device() + " - \"MY CARD\" [FAT16]"))
        << list.output;
    // The test volumes' labels hold no underscore, so "MY_" in the output would mean that udev's
    // mangled form was shown.
    EXPECT_FALSE(Contains(list.output, "MY_")) << list.output;
}

TEST_F(VolumeLabelTest, TheDestructiveQuestionNamesTheLabelAsItIs) {
    // The stick is mounted, so its line goes on after the label with the note about unmounting.
    // The card is not, and its line ends with the label and the closing bracket.
    struct Case {
        std::string device;
        std::string expected;
    } const cases[] = {
        {cardLoop->Device(), "label \"MY CARD\")"},
        {stickLoop->Device(),
         "label \"MY STICK\"); " + stick->MountPoint() + " will be unmounted first"},
    };
    for (const Case& c : cases) {
        // Calls the function that builds the line directly, so the wording is checked without
        // starting the program.
        const std::string line = DestroyTargetLine(
            testing::RunOptionsFor(TAccessType::Physical, c.device, TAction::WriteTest));
        // Just the start and the end of the line are compared; what stands between them, after the
        // opening bracket, is left open here.
        EXPECT_TRUE(line.starts_with("Target: " + c.device + " (")) << line;
        EXPECT_TRUE(line.ends_with(c.expected)) << line;
    }
}

TEST_F(VolumeLabelTest, TheReportNamesTheLabelAsItIs) {
    // The report is written to the temporary directory, not to the volume that the run is started
    // on.
    const std::string report = dir.File("report.json");
    const ProcessResult run = testing::RunProgram(Cli(
        {"/ACCESS=0", "/ACTION=1", "/ALL", "/START=" + stick->MountPoint(), "/REPORT=" + report}));
    // Checked before the report is opened, so that a failed run shows the program's own output and
    // not merely a missing file.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(report);
    ASSERT_TRUE(in) << run.output;
    const nlohmann::json document = nlohmann::json::parse(in);
    EXPECT_EQ(document["target"]["label"], "MY STICK");
}

// The question before a run on a partitioned disk names the labels of its partitions in the
// kernel's order (p2 before p10), and for one partition that partition's label alone.
TEST(VolumeLabelOnPartitionsTest, TheQuestionNamesThePartitionsLabelsInTheirOrder) {
    DROVASK_REQUIRE_DEVICES();
    testing::TempDir dir;
    const std::string image = dir.File("parted.img");
    testing::CreateFile(image, 64 * 1048576, 0, true);
    // Three primary partitions, an extended one, and logical ones numbered 5 to 11.
    std::string table = "label: dos\n,4M,c\n,4M,c\n,4M,c\n,,5\n";
    // These seven lines follow the extended partition, which takes the rest of the disk, so sfdisk
    // places them inside it and numbers them from 5. They need 7 x 4 = 28 MB of the roughly 52 MB
    // left after the three primary ones.
    for (int logical = 5; logical <= 11; ++logical)
        table += ",4M,c\n";
    ASSERT_EQ(testing::RunCommand("printf '" + table + "' | sfdisk -q " + image + " >/dev/null"),
              0);
    testing::LoopDevice loop(image, true, true);
    // A kernel built without MBR support finds no partitions itself; partx adds them.
    if (!std::filesystem::exists(loop.Device() + "p11"))
        testing::RunCommand("partx -a " + loop.Device() + " >/dev/null 2>&1");
    std::vector<std::string> labels;
    // Number 4 is left out because it is the extended partition, which holds the logical ones and
    // no file system. Going past 9 is what tells the two orders apart: sorted as text, p10 and p11
    // would come between p1 and p2.
    for (const int number : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) {
        const std::string partition = loop.Device() + "p" + std::to_string(number);
        ASSERT_TRUE(std::filesystem::exists(partition)) << partition;
        labels.push_back("PART " + std::to_string(number));
        ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 12 -n '" + labels.back() + "' " + partition +
                                      " >/dev/null"),
                  0);
    }
    // Comes after the loop, when all ten labels have been written.
    testing::RefreshUdevRecords({loop.Device()});

    // Builds ", label "PART 1", label "PART 2"" and so on up to PART 11, in the order of the
    // partition numbers. The whole line is compared below, so a missing, repeated or misplaced
    // label fails the test.
    std::string named;
    for (const std::string& label : labels)
        named += ", label \"" + label + "\"";
    EXPECT_EQ(DestroyTargetLine(
                  testing::RunOptionsFor(TAccessType::Physical, loop.Device(), TAction::WriteTest)),
              "Target: " + loop.Device() + " (64.00 MB, backing file " + image + named + ")");
    // For the single partition the size is its own 4 MB, not the disk's 64 MB, while the backing
    // file is still the image of the whole disk.
    EXPECT_EQ(DestroyTargetLine(testing::RunOptionsFor(TAccessType::Logical, loop.Device() + "p10",
                                                       TAction::WriteTest)),
              "Target: " + loop.Device() + "p10 (4.00 MB, backing file " + image +
                  ", label \"PART 10\")");
}

}  // namespace
}  // namespace drovask
