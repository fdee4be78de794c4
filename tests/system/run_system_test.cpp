// Runs on real block devices: loop devices over files, and an ext4 file system
// mounted from one for the temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/pattern_test.h"
#include "engine/target_access.h"
#include "run/run_test.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::CreateFile;
using testing::EngineHarness;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::TempDir;

// 8388608 bytes, or 16384 sectors of 512: not a multiple of the 63-sector unit that the physical
// tests expect, so a run over the whole device ends in a short piece.
constexpr int64_t kDiskSize = 8 * 1048576;

using testing::RunOptionsFor;

// With -n findmnt prints no header, so output of any kind means that at least one mount has this
// device as its source.
bool IsMounted(const std::string& device) {
    return !CommandOutput("findmnt -rn -S " + device).empty();
}

// The members are destroyed in reverse order: loop goes before dir, so the device object is gone
// before the directory that holds its backing file.
struct LoopDisk : ::testing::Test {
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    void SetUp() override {
        // When this skips the test, loop stays null, so a derived SetUp has to check IsSkipped()
        // before it touches the device.
        DROVASK_REQUIRE_DEVICES();
        CreateFile(dir.File("disk.img"), kDiskSize, 0, true);
        loop = std::make_unique<LoopDevice>(dir.File("disk.img"));
    }
};

TEST_F(LoopDisk, ReadTestTwoPassesOnAPhysicalDevice) {
    EngineHarness h;
    const TRunSummary summary =
        RunTest(RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::ReadTest,
                              TPatternVariant::SmallSet, 2),
                h.context);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(h.view.RunTexts(),
              (std::vector<std::string>{"Pass #1 completed, 0 errors found.",
                                        "Pass #2 completed, 0 errors found.", "",
                                        "Test completed, total 0 errors found."}));
    // A loop device has no geometry of its own: one track of 63 sectors is the unit.
    EXPECT_EQ(h.driveMap.MinUnitPerBlock(), 63 * 512);
    // 260 units of 32256 bytes make 8386560, which leaves 2048 bytes over. The map has to reach
    // the full size, so that tail counts as part of the device and is not rounded away.
    EXPECT_EQ(h.driveMap.Max(), kDiskSize);
}

TEST_F(LoopDisk, SmallAndFullPatternSets) {
    for (TPatternVariant mode : {TPatternVariant::SmallSet, TPatternVariant::FullSet}) {
        // A fresh harness for each mode keeps the label history and map colours of the first run
        // out of the counts of the second.
        EngineHarness h;
        const TRunSummary summary =
            RunTest(RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::WriteTest, mode),
                    h.context);
        EXPECT_EQ(summary.last.Status, trOk) << mode;
        EXPECT_EQ(summary.totalErrors, 0) << mode;
        // The stage label's history shows how many steps a run announced, so a step dropped from
        // or added to either set changes the count.
        EXPECT_EQ(h.view.labelHistory[TLabel::Stage].size(),
                  mode == TPatternVariant::SmallSet ? 5u : 37u)
            << mode;
        // Comparing with the size of the map, not with a fixed number, requires every block to end
        // as Verified: one left in another colour makes the counts differ.
        EXPECT_EQ(h.view.CountColor(Verified), static_cast<int>(h.view.mapColors.size())) << mode;
    }
    // Reads one byte back with od, outside the engine. It comes after the loop, so it sees what
    // the full set wrote last; -An leaves out the address, hence just the byte in the output.
    EXPECT_EQ(CommandOutput("od -An -tx1 -N1 -j 4096 " + loop->Device()), " 55\n");
}

// The three runs have separate harnesses and share only what is on the device. Their order
// matters: each verify depends on the bytes of the first run, and the good verify must leave them
// in place for the wrong one.
TEST_F(LoopDisk, DelayedWriteThenDelayedVerifyInTwoRuns) {
    EngineHarness write;
    RunTest(RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::WriteTest,
                          TPatternVariant::DelayedWrite, 5, 0x01),
            write.context);
    EXPECT_EQ(write.view.RunTexts().front(), "Pass #1 completed, 0 errors found.");
    // Five passes are asked for, but the user is to be prompted to replug just once.
    EXPECT_EQ(write.view.replugPrompts.size(), 1u);

    EngineHarness verify;
    const TRunSummary good =
        RunTest(RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::WriteTest,
                              TPatternVariant::DelayedVerify, 1, 0x01),
                verify.context);
    EXPECT_EQ(good.totalErrors, 0);
    EXPECT_TRUE(verify.view.replugPrompts.empty());

    // The device still holds the 01h pattern while this run expects 02h. The messages show bytes
    // as bits, so the first mismatch reads 00000010 expected and 00000001 found.
    EngineHarness wrong;
    const TRunSummary bad =
        RunTest(RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::WriteTest,
                              TPatternVariant::DelayedVerify, 1, 0x02),
                wrong.context);
    // Ties the counter to the output: each counted error has its own red line, and no other red
    // line is printed.
    EXPECT_EQ(bad.totalErrors, static_cast<int64_t>(wrong.view.RedLines().size()));
    EXPECT_GT(bad.totalErrors, 0);
    // The address stamp of offset 0 is zeros in either run: the pattern after it differs.
    EXPECT_EQ(wrong.view.RedLines().front(),
              "Error at address 00000008h: expected \"00000010\", found \"00000001\".");
}

TEST_F(LoopDisk, WritingUnmountsTheVolumeAndReadingLeavesItMounted) {
    MountedFileSystem fs(loop->Device(), "mkfs.ext4 -q -F");
    ASSERT_TRUE(IsMounted(loop->Device()));

    // The read run has to come first, as the write run destroys the file system that this part
    // needs mounted.
    EngineHarness read;
    EXPECT_EQ(RunTest(RunOptionsFor(TAccessType::Logical, loop->Device(), TAction::ReadTest),
                      read.context)
                  .last.Status,
              trOk);
    EXPECT_TRUE(IsMounted(loop->Device())) << "a read-only run shares the device";

    EngineHarness write;
    const TRunSummary summary = RunTest(
        RunOptionsFor(TAccessType::Logical, loop->Device(), TAction::WriteTest), write.context);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 0);
    EXPECT_FALSE(IsMounted(loop->Device()))
        << "a destructive run must not write under a mounted file system";
}

TEST_F(LoopDisk, ExclusiveOpenFailsSayingAnotherProgramHoldsTheDevice) {
    // Another holder of the device (a second O_EXCL open) keeps the run out.
    const int holder = ::open(loop->Device().c_str(), O_RDONLY | O_EXCL);
    // Without a holder the run would simply open the device and overwrite it, so the test stops
    // here if the exclusive open failed.
    ASSERT_GE(holder, 0);
    EngineHarness h;
    const TRunSummary summary = RunTest(
        RunOptionsFor(TAccessType::Physical, loop->Device(), TAction::WriteTest), h.context);
    ::close(holder);
    // These two tell a refusal at the open from errors met during a pass: nothing was opened, and
    // the errno of the failed open is kept for the caller.
    EXPECT_FALSE(summary.opened);
    EXPECT_EQ(summary.openError, EBUSY);
    EXPECT_EQ(h.view.RedLines(),
              std::vector<std::string>{"File or device error: " + loop->Device() +
                                       " is in use: another program has it open exclusively."});
}

// A loop device attached read-only (losetup -r), detached again when it goes. Not
// blockdev --setro: that flag stays with the loop device's number after the detach.
class ReadOnlyLoop {
  public:
    // losetup picks a free device and prints its name with a newline. The newline is stripped
    // because the name goes into further commands and is compared within messages. If nothing was
    // printed, the name stays empty, which callers check.
    explicit ReadOnlyLoop(const std::string& file)
        : m_device(CommandOutput("losetup -r -f --show " + file)) {
        while (!m_device.empty() && m_device.back() == '\n')
            m_device.pop_back();
    }
    // The check keeps a failed attach from running losetup -d without a device name.
    ~ReadOnlyLoop() {
        if (!m_device.empty())
            testing::RunCommand("losetup -d " + m_device);
    }
    // A copy would detach the same device a second time, when the number may already belong to
    // another file.
    ReadOnlyLoop(const ReadOnlyLoop&) = delete;
    ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
    const std::string& Device() const { return m_device; }

  private:
    std::string m_device;
};

TEST_F(LoopDisk, AWriteProtectedDeviceIsRefusedInsteadOfCountedAsDefects) {
    // Every write to it fails: counted per block, a healthy card would look broken.
    const ReadOnlyLoop readOnly(dir.File("disk.img"));
    ASSERT_FALSE(readOnly.Device().empty());
    const std::string refusal = "File or device error: " + readOnly.Device() +
                                " is write-protected (read-only): nothing can be written to it.";
    // All three actions write, so each must be refused at the open with the same single line and
    // an error count of zero.
    for (const TAction action : {TAction::WriteTest, TAction::Erase, TAction::Capacity}) {
        SCOPED_TRACE(static_cast<int>(action));
        EngineHarness h;
        TRunOptions options = RunOptionsFor(TAccessType::Physical, readOnly.Device(), action);
        options.capacityMode = TCapacityMode::FullTest;
        const TRunSummary summary = RunTest(options, h.context);
        EXPECT_FALSE(summary.opened);
        EXPECT_EQ(summary.totalErrors, 0);
        EXPECT_EQ(h.view.RedLines(), std::vector<std::string>{refusal});
    }
    // The same device still passes a read test: the refusal depends on the action, not on the
    // device alone.
    EngineHarness read;
    EXPECT_EQ(RunTest(RunOptionsFor(TAccessType::Physical, readOnly.Device(), TAction::ReadTest),
                      read.context)
                  .last.Status,
              trOk);
}

// The temporary file on an ext4 volume.
struct TempFileVolume : LoopDisk {
    std::unique_ptr<MountedFileSystem> fs;
    std::string file;
    void SetUp() override {
        LoopDisk::SetUp();
        if (IsSkipped())
            return;
        // By default ext4 reserves a share of its blocks for root; -m 0 turns that off, so the
        // reserve does not complicate what counts as free space.
        fs = std::make_unique<MountedFileSystem>(loop->Device(), "mkfs.ext4 -q -F -m 0");
        file = fs->MountPoint() + "/" + kTempFileName;
    }
    // Also runs after a skipped SetUp, where fs is null and reset() does nothing. Otherwise the
    // mount object goes here, before the base's loop device and directory.
    void TearDown() override { fs.reset(); }
};

TEST_F(TempFileVolume, FillsTheFreeSpaceAndIsDeletedAfterwards) {
    EngineHarness h;
    int64_t largestSeen = 0;
    // The file is gone by the time RunTest returns, so its size is sampled from inside the run. A
    // stat that fails because the file does not exist at that moment is ignored, and the maximum
    // keeps the largest size seen.
    h.view.onProcessMessages = [&] {
        struct stat info;
        if (::stat(file.c_str(), &info) == 0)
            largestSeen = std::max<int64_t>(largestSeen, info.st_size);
    };
    const TRunSummary summary = RunTest(
        RunOptionsFor(TAccessType::TempFile, fs->MountPoint(), TAction::WriteTest), h.context);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 0);
    EXPECT_GT(largestSeen, 0);
    EXPECT_EQ(largestSeen, h.driveMap.Max()) << "the file grows to the free space";
    EXPECT_FALSE(std::filesystem::exists(file));
    // The unit here is a single sector, unlike the 63-sector track of the physical device.
    EXPECT_EQ(h.driveMap.MinUnitPerBlock(), 512);
}

TEST_F(TempFileVolume, DelayedWriteKeepsTheFileForTheDelayedVerify) {
    EngineHarness write;
    RunTest(RunOptionsFor(TAccessType::TempFile, fs->MountPoint(), TAction::WriteTest,
                          TPatternVariant::DelayedWrite, 1, 0xAA),
            write.context);
    // An assertion, not an expectation, because file_size below throws if the file is missing.
    ASSERT_TRUE(std::filesystem::exists(file));
    const int64_t written = static_cast<int64_t>(std::filesystem::file_size(file));
    EXPECT_EQ(written, write.driveMap.Max());
    EXPECT_TRUE(write.view.replugPrompts.empty()) << "no replug for the temporary file";

    EngineHarness verify;
    // The added slash checks that a folder given with a trailing separator leads to the same file
    // as the one without it in the write run.
    const TRunSummary summary =
        RunTest(RunOptionsFor(TAccessType::TempFile, fs->MountPoint() + "/", TAction::WriteTest,
                              TPatternVariant::DelayedVerify, 1, 0xAA),
                verify.context);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 0);
    EXPECT_EQ(verify.driveMap.Max(), written) << "the verify reads exactly the existing file";
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The volume is freshly made, so there is no file from an earlier write. A delayed verify must
// then fail at the open with the system's text for ENOENT, not create a file and verify that.
TEST_F(TempFileVolume, DelayedVerifyWithoutTheFileFails) {
    EngineHarness h;
    const TRunSummary summary =
        RunTest(RunOptionsFor(TAccessType::TempFile, fs->MountPoint(), TAction::WriteTest,
                              TPatternVariant::DelayedVerify, 1, 0xAA),
                h.context);
    EXPECT_FALSE(summary.opened);
    EXPECT_EQ(h.view.RedLines(),
              std::vector<std::string>{"File or device error: No such file or directory"});
}

TEST_F(TempFileVolume, ALinkInPlaceOfTheFileIsRefusedAndItsTargetUntouched) {
    // A volume someone brought may hold a link of the temporary file's name.
    const std::string victim = dir.File("precious.bin");
    CreateFile(victim, 65536, 0x11);
    std::filesystem::create_symlink(victim, file);
    // One mode normally makes the file and the other expects to find it, so both ways of opening
    // are checked against the link.
    for (TPatternVariant mode : {TPatternVariant::SmallSet, TPatternVariant::DelayedVerify}) {
        EngineHarness h;
        const TRunSummary summary = RunTest(
            RunOptionsFor(TAccessType::TempFile, fs->MountPoint(), TAction::WriteTest, mode),
            h.context);
        EXPECT_FALSE(summary.opened) << mode;
        EXPECT_EQ(h.view.RedLines(),
                  std::vector<std::string>{"File or device error: " + file +
                                           " is a symbolic link, not a regular file."})
            << mode;
    }
    // The target lies outside the volume. Comparing all 65536 bytes catches a truncation as well
    // as an overwrite through the link.
    EXPECT_EQ(testing::ReadWholeFile(victim), std::string(65536, '\x11'));
    EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link itself is left as it was";
}

TEST_F(TempFileVolume, AVolumeThatIsNotEmptyIsTestedOnItsFreeSpaceAfterAWarning) {
    CreateFile(fs->MountPoint() + "/data.bin", kDiskSize / 3, 0x11);
    EngineHarness h;
    // Opens the target directly, without a run, so that its size and the question asked can be
    // checked on their own.
    TOpenedTarget target = OpenTempFile(fs->MountPoint(), TAccess::ReadWrite, false, h.view);
    ASSERT_TRUE(target.handle);
    ASSERT_EQ(h.view.questions.size(), 1u);
    EXPECT_EQ(h.view.questions[0].text, "Drive is not empty, complete space test will impossible.");
    EXPECT_EQ(h.view.questions[0].caption, "Warning");
    // The data file takes 2796202 bytes, a third of the disk, and ext4 needs room for its own
    // structures, so the target has to stay below 5592405 bytes.
    EXPECT_LT(target.size, kDiskSize * 2 / 3);
    // No run follows, so the file must be gone after the close alone.
    CloseTarget(target.handle);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace drovask
