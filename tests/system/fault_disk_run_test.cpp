// Runs of the read stability test and the write-and-read test on a loop device over the
// fault-injecting disk: each way a drive fails must show as the exact log lines, counts,
// block states and outcome that the run is meant to give, through the real platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/log_colors.h"
#include "engine/pattern_test.h"
#include "run/run_test.h"
#include "tests/support/engine_harness.h"
#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/run_options_for.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::FaultRange;
using testing::LogLine;
using testing::PastCapacity;
using testing::ProcessResult;

// A loop device moves whole tracks of 63 sectors. With the window's 15 x 14 map over this
// size every block is one track, so every chunk is one block: chunk i colours block i.
constexpr int64_t kTrack = 63 * 512;
constexpr int64_t kDiskSize = 4 * 1048576;  // 130 tracks and a 1024-byte tail
constexpr int64_t kChunks = (kDiskSize + kTrack - 1) / kTrack;

int64_t ChunkBegin(int64_t chunk) {
    return chunk * kTrack;
}
int64_t ChunkEnd(int64_t chunk) {
    return std::min(ChunkBegin(chunk + 1), kDiskSize);
}

// A range well inside one chunk, so that no transfer of a neighbouring chunk touches it.
FaultRange InsideChunk(int64_t chunk) {
    return {ChunkBegin(chunk) + 8192, ChunkBegin(chunk) + 8704};
}
FaultRange WholeChunks(int64_t first, int64_t last) {
    return {ChunkBegin(first), ChunkEnd(last)};
}

std::string Hex(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llXh", static_cast<long long>(value));
    return text;
}

LogLine Red(const std::string& text) {
    return {text, kLogRed};
}
LogLine Black(const std::string& text) {
    return {text, kLogBlack};
}
LogLine Blank() {
    return {"", kLogDefault};
}

LogLine WriteError(int64_t chunk) {
    return Red("Error at range [" + Hex(ChunkBegin(chunk)) + ".." + Hex(ChunkEnd(chunk)) +
               "]: device write error.");
}
LogLine ReadError(int64_t chunk) {
    return Red("Error at range [" + Hex(ChunkBegin(chunk)) + ".." + Hex(ChunkEnd(chunk)) +
               "]: device read error.");
}
LogLine DataChanged(int64_t firstChunk, int64_t lastChunk) {
    return Red("Data changed at range [" + Hex(ChunkBegin(firstChunk)) + ".." +
               Hex(ChunkEnd(lastChunk)) + "].");
}
LogLine Mismatch(int64_t address, const std::string& expected, const std::string& found) {
    return Red("Error at address " + Hex(address) + ": expected \"" + expected + "\", found \"" +
               found + "\".");
}

constexpr const char* kBitsAA = "10101010";
constexpr const char* kBits55 = "01010101";
constexpr const char* kBits00 = "00000000";

TRunOptions PhysicalRun(const std::string& device, TAction action, int32_t passCount,
                        TPatternVariant mode = TPatternVariant::SmallSet) {
    return testing::RunOptionsFor(TAccessType::Physical, device, action, mode, passCount);
}

// Block states expected after a run: every block `fill`, with exceptions.
std::vector<TColor> Blocks(TColor fill,
                           const std::vector<std::pair<int64_t, TColor>>& exceptions = {}) {
    std::vector<TColor> blocks(kChunks, fill);
    for (const auto& [block, color] : exceptions)
        blocks[block] = color;
    return blocks;
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Nobody holds the device any more: an exclusive open succeeds.
bool DeviceIsFree(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The bytes of the disk as the rig holds them, read beside the loop device so that no
// descriptor on the device is opened (and no udev probe reads its unstable cells).
std::vector<uint8_t> RigBytes(const FaultDisk& disk, int64_t offset, int64_t length) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    const int fd = ::open(disk.FilePath().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), offset), length);
    ::close(fd);
    return bytes;
}

void RigWrite(const FaultDisk& disk, int64_t offset, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(disk.FilePath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct FaultDiskRun : ::testing::Test {
    void SetUp() override { DROVASK_REQUIRE_FAULT_DISK(); }

    // Runs the action on a fresh disk with these faults and checks the geometry the
    // expected lines are computed from.
    TRunSummary Run(FaultDiskOptions options, const TRunOptions& run) {
        options.size = kDiskSize;
        disk = std::make_unique<FaultDisk>(options);
        TRunOptions onDisk = run;
        onDisk.target = disk->Device();
        const TRunSummary summary = RunTest(onDisk, h.context);
        EXPECT_EQ(h.driveMap.UnitsPerBlock(), kTrack);
        EXPECT_EQ(static_cast<int64_t>(h.view.mapColors.size()), kChunks);
        return summary;
    }

    // "Stop" from another thread, as the window's button and the console's Ctrl-C come: a
    // little after the n-th message processing, so inside the next transfer of a slow disk.
    void PressStopDuringTheTransferAfter(int n) {
        h.view.onProcessMessages = [this, n] {
            if (h.view.processMessagesCalls == n)
                stopper = std::thread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    h.state.StopRequested = true;
                });
        };
    }

    void TearDown() override {
        if (stopper.joinable())
            stopper.join();
    }

    EngineHarness h;
    std::unique_ptr<FaultDisk> disk;
    std::thread stopper;
};

// ---------------------------------------------------------------------------------------
// Read stability test

TEST_F(FaultDiskRun, UnstableCellsCountOneCrcErrorInEachPassThatReadsThemDifferently) {
    FaultDiskOptions options;
    options.unstable = {InsideChunk(70)};
    // Reads of the cells alternate true, changed, true, changed: the first pass takes its
    // reference from a true read and verifies against a changed one, the second reads them
    // true again, the third changed.
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::ReadTest, 3));
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 2);
    EXPECT_EQ(summary.passesDone, 3);
    EXPECT_EQ(h.view.RunLines(), (std::vector<LogLine>{
                                     Red("CRC error detected."),
                                     DataChanged(70, 70),
                                     Black("Pass #1 completed, 1 errors found."),
                                     Black("Pass #2 completed, 0 errors found."),
                                     Red("CRC error detected."),
                                     DataChanged(70, 70),
                                     Black("Pass #3 completed, 1 errors found."),
                                     Blank(),
                                     Black("Test completed, total 2 errors found."),
                                 }));
    // The difference is placed: the chunk that holds the cells, read without a transfer error.
    EXPECT_EQ(h.view.mapColors, Blocks(Verified, {{70, LogicalError}}));
}

TEST_F(FaultDiskRun, ChangedDataIsPlacedOnTheMapAndLoggedAsMergedRanges) {
    FaultDiskOptions options;
    // Cells across the border of chunks 20 and 21, a whole chunk 22 beside them, a few in
    // chunk 90 and the short last chunk's final byte.
    options.unstable = {{ChunkEnd(20) - 3, ChunkEnd(20) + 3},
                        WholeChunks(22, 22),
                        InsideChunk(90),
                        {static_cast<uint64_t>(kDiskSize - 1), static_cast<uint64_t>(kDiskSize)}};
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::ReadTest, 2));
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 1);
    EXPECT_EQ(summary.passesDone, 2);
    EXPECT_EQ(h.view.RunLines(), (std::vector<LogLine>{
                                     Red("CRC error detected."),
                                     DataChanged(20, 22),
                                     DataChanged(90, 90),
                                     DataChanged(kChunks - 1, kChunks - 1),
                                     Black("Pass #1 completed, 1 errors found."),
                                     Black("Pass #2 completed, 0 errors found."),
                                     Blank(),
                                     Black("Test completed, total 1 errors found."),
                                 }));
    // The last pass read the cells as the reference did.
    EXPECT_EQ(h.view.mapColors, Blocks(Verified));

    // A one-pass run shows the places on the map it ends with.
    const TRunSummary once = Run(options, PhysicalRun("", TAction::ReadTest, 1));
    EXPECT_EQ(once.totalErrors, 1);
    EXPECT_EQ(h.view.mapColors, Blocks(Verified, {{20, LogicalError},
                                                  {21, LogicalError},
                                                  {22, LogicalError},
                                                  {90, LogicalError},
                                                  {kChunks - 1, LogicalError}}));
}

TEST_F(FaultDiskRun, ReadErrorInTheFirstPassEndsTheRunUncountedWithoutVerifying) {
    FaultDiskOptions options;
    options.readFail = {InsideChunk(40)};
    // Cells that change on their second read show whether the chunk after the failed one
    // was read (ahead) all the same.
    options.unstable = {InsideChunk(41)};
    // Time for a reader that ran on to do so, while the failed chunk is being handled.
    h.view.onProcessMessages = [&] {
        if (h.view.CountColor(PhysicalError) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::ReadTest, 2));
    EXPECT_EQ(summary.last.Status, trReadError);
    EXPECT_EQ(summary.totalErrors, 0);
    EXPECT_EQ(summary.passesDone, 1);
    EXPECT_EQ(h.view.RunLines(),
              (std::vector<LogLine>{ReadError(40), Blank(),
                                    Red("Test fail: Device read error: Input/output error")}));
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], (std::vector<std::string>{"Reading", "Ready"}));
    std::vector<TColor> expected(kChunks, Untouched);
    std::fill(expected.begin(), expected.begin() + 40, Read);
    expected[40] = PhysicalError;
    EXPECT_EQ(h.view.mapColors, expected);
    EXPECT_TRUE(DeviceIsFree(disk->Device()));
    const FaultRange next = InsideChunk(41);
    EXPECT_EQ(RigBytes(*disk, next.from, next.Length()), std::vector<uint8_t>(next.Length(), 0))
        << "nothing past the failed chunk is read";
}

// ---------------------------------------------------------------------------------------
// Write-and-read test

TEST_F(FaultDiskRun, CounterfeitThatLosesWritesShowsEveryChunkPastItsRealCapacity) {
    // The real capacity ends five sectors into chunk 90; reads past it return zeros.
    const int64_t capacity = ChunkBegin(90) + 5 * 512;
    FaultDiskOptions options;
    options.capacity = capacity;
    options.pastCapacity = PastCapacity::Lose;
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, -1));

    std::vector<LogLine> expected;
    for (const char* pattern : {kBitsAA, kBits55}) {
        expected.push_back(Mismatch(capacity, pattern, kBits00));
        for (int64_t chunk = 91; chunk < kChunks; ++chunk)
            expected.push_back(Mismatch(ChunkBegin(chunk), pattern, kBits00));
    }
    const int64_t errors = 2 * (kChunks - 90);
    expected.push_back(Black("Pass #1 completed, " + std::to_string(errors) + " errors found."));
    expected.push_back(Blank());
    expected.push_back(Black("Test completed, total " + std::to_string(errors) + " errors found."));
    EXPECT_EQ(h.view.RunLines(), expected);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, errors);
    EXPECT_EQ(summary.passesDone, 1)
        << "\"Until first error found\" stops after the pass with errors";

    std::vector<TColor> blocks(kChunks, Verified);
    std::fill(blocks.begin() + 90, blocks.end(), LogicalError);
    EXPECT_EQ(h.view.mapColors, blocks);
}

TEST_F(FaultDiskRun, CounterfeitThatWrapsIsNotCaughtByAConstantPattern) {
    // A known limit: every cell holds the same byte, so a write that lands on a wrapped
    // cell reads back as expected wherever it went.
    const int64_t capacity = ChunkBegin(64);
    FaultDiskOptions options;
    options.capacity = capacity;
    options.pastCapacity = PastCapacity::Wrap;
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, 1));
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 0);
    EXPECT_EQ(h.view.RunLines(),
              (std::vector<LogLine>{Black("Pass #1 completed, 0 errors found."), Blank(),
                                    Black("Test completed, total 0 errors found.")}));
    EXPECT_EQ(h.view.mapColors, Blocks(Verified));

    // The disk does wrap: a byte put past the capacity is the byte at its start.
    RigWrite(*disk, capacity + 100, {0x3C});
    EXPECT_EQ(RigBytes(*disk, 100, 1), std::vector<uint8_t>{0x3C});
}

TEST_F(FaultDiskRun, WriteFailuresAreCountedPerChunkAndWritingGoesOn) {
    FaultDiskOptions options;
    options.writeFail = {WholeChunks(20, 20), WholeChunks(50, 51)};
    std::vector<TColor> atVerifyStart;
    h.view.onProcessMessages = [&] {
        if (atVerifyStart.empty() && h.view.labels[TLabel::Stage].starts_with("Verifying"))
            atVerifyStart = h.view.mapColors;
    };
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, 1));

    // Nothing of a failed chunk reaches the disk, so its verification finds the zeros the
    // disk started with.
    std::vector<LogLine> expected;
    for (const char* pattern : {kBitsAA, kBits55}) {
        for (int64_t chunk : {20, 50, 51})
            expected.push_back(WriteError(chunk));
        for (int64_t chunk : {20, 50, 51})
            expected.push_back(Mismatch(ChunkBegin(chunk), pattern, kBits00));
    }
    expected.push_back(Black("Pass #1 completed, 12 errors found."));
    expected.push_back(Blank());
    expected.push_back(Black("Test completed, total 12 errors found."));
    EXPECT_EQ(h.view.RunLines(), expected);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 12);
    EXPECT_EQ(atVerifyStart,
              Blocks(Written, {{20, PhysicalError}, {50, PhysicalError}, {51, PhysicalError}}));
    EXPECT_EQ(h.view.mapColors,
              Blocks(Verified, {{20, LogicalError}, {50, LogicalError}, {51, LogicalError}}));
    EXPECT_EQ(RigBytes(*disk, ChunkBegin(52), 4), std::vector<uint8_t>(4, 0x55))
        << "writing went on";
}

TEST_F(FaultDiskRun, ReadFailuresAreCountedPerChunkAndVerificationGoesOn) {
    FaultDiskOptions options;
    options.readFail = {InsideChunk(30), InsideChunk(70)};
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, 1));
    EXPECT_EQ(h.view.RunLines(),
              (std::vector<LogLine>{ReadError(30), ReadError(70), ReadError(30), ReadError(70),
                                    Black("Pass #1 completed, 4 errors found."), Blank(),
                                    Black("Test completed, total 4 errors found.")}));
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, 4);
    EXPECT_EQ(h.view.mapColors, Blocks(Verified, {{30, PhysicalError}, {70, PhysicalError}}));
}

// ---------------------------------------------------------------------------------------
// A device that fails every transfer from the middle of a run on, while the system still
// lists it: the loop device stays when the file behind it fails. That is a failing device,
// not one that went away (tests/system/device_gone_console_test.cpp).

TEST_F(FaultDiskRun, ADeviceThatFailsFromTheMiddleOnHasEveryFailureReported) {
    FaultDiskOptions options;
    // Some way into the first write phase (after the probe reads at attach time).
    options.vanishAfter = 40 * kTrack;
    const int descriptorsBefore = OpenDescriptorCount();
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, 1));

    const std::vector<LogLine> lines = h.view.RunLines();
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].color, kLogRed);
    // The first chunk that failed: every chunk from there on fails, in every later phase.
    int64_t first = 0;
    while (first < kChunks && lines[0] != WriteError(first))
        ++first;
    ASSERT_LT(first, kChunks) << lines[0].text;
    EXPECT_GE(first, 1);
    EXPECT_LE(ChunkBegin(first), *options.vanishAfter);

    std::vector<LogLine> expected;
    for (int pattern = 0; pattern < 2; ++pattern) {
        for (int64_t chunk = pattern == 0 ? first : 0; chunk < kChunks; ++chunk)
            expected.push_back(WriteError(chunk));
        expected.push_back(Red("Device flush error: Input/output error"));
        for (int64_t chunk = 0; chunk < kChunks; ++chunk)
            expected.push_back(ReadError(chunk));
    }
    const int64_t errors = static_cast<int64_t>(expected.size());
    expected.push_back(Black("Pass #1 completed, " + std::to_string(errors) + " errors found."));
    expected.push_back(Blank());
    expected.push_back(Black("Test completed, total " + std::to_string(errors) + " errors found."));
    EXPECT_EQ(h.view.RunLines(), expected);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.totalErrors, errors);
    EXPECT_EQ(h.view.mapColors, Blocks(PhysicalError));
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "the target's descriptors are closed";
    EXPECT_TRUE(DeviceIsFree(disk->Device()));
}

TEST_F(FaultDiskRun, ADeviceThatFailsFromTheMiddleOnEndsTheReadTestAsAFailure) {
    FaultDiskOptions options;
    options.vanishAfter = 40 * kTrack;
    const int descriptorsBefore = OpenDescriptorCount();
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::ReadTest, 0));  // "Burn it!"
    EXPECT_EQ(summary.last.Status, trReadError);
    EXPECT_EQ(summary.totalErrors, 0);
    // Read up to the failing chunk, nothing after it; the failure names its place.
    const auto failed = std::find(h.view.mapColors.begin(), h.view.mapColors.end(), PhysicalError);
    ASSERT_NE(failed, h.view.mapColors.end());
    EXPECT_EQ(h.view.RunLines(),
              (std::vector<LogLine>{ReadError(failed - h.view.mapColors.begin()), Blank(),
                                    Red("Test fail: Device read error: Input/output error")}));
    EXPECT_TRUE(std::all_of(h.view.mapColors.begin(), failed, [](TColor c) { return c == Read; }));
    EXPECT_TRUE(
        std::all_of(failed + 1, h.view.mapColors.end(), [](TColor c) { return c == Untouched; }));
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(DeviceIsFree(disk->Device()));
}

// A device pulled out during the run: the fault disk's file stands for it, gone from its
// folder once it vanished. The run ends at the first failed chunk with one red line, and
// the device lists are refreshed.
TEST_F(FaultDiskRun, AnUnpluggedDeviceEndsTheRunAtItsFirstFailedChunk) {
    for (const TAction action : {TAction::ReadTest, TAction::WriteTest}) {
        SCOPED_TRACE(static_cast<int>(action));
        EngineHarness run;
        FaultDiskOptions options;
        options.size = kDiskSize;
        options.vanishAfter = kDiskSize / 2;
        options.vanishAs = FaultDiskOptions::Vanish::Unplugged;
        options.attachLoop = false;
        FaultDisk unplugged(options);
        TRunOptions onFile = PhysicalRun(unplugged.FilePath(), action, 0);
        const TRunSummary summary = RunTest(onFile, run.context);

        EXPECT_EQ(summary.last.Status, trDeviceGone);
        EXPECT_EQ(summary.totalErrors, 0);
        EXPECT_EQ(summary.passesDone, 1) << "no pass after the one the device left in";
        EXPECT_EQ(
            run.view.RunLines(),
            (std::vector<LogLine>{Blank(), Red("Test fail: The device is no longer present: " +
                                               unplugged.FilePath() + " (Input/output error).")}));
        EXPECT_EQ(run.view.refreshes, 1);
        EXPECT_TRUE(run.view.replugPrompts.empty());
        const auto failed =
            std::find(run.view.mapColors.begin(), run.view.mapColors.end(), PhysicalError);
        ASSERT_NE(failed, run.view.mapColors.end());
        EXPECT_TRUE(std::all_of(failed + 1, run.view.mapColors.end(),
                                [](TColor c) { return c == Untouched; }));
    }
}

// ---------------------------------------------------------------------------------------
// Stop on a slow device

TEST_F(FaultDiskRun, StopOnASlowDeviceFinishesTheBlockInProgress) {
    FaultDiskOptions options;
    options.delayMs = 40;
    options.writeFail = {WholeChunks(1, 1)};
    // "Stop" pressed while a transfer of the first write phase is under way.
    PressStopDuringTheTransferAfter(6);
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::WriteTest, 0));
    ASSERT_TRUE(stopper.joinable()) << "the run ended before the stop was pressed";

    EXPECT_EQ(summary.last.Status, trInterrupted);
    EXPECT_EQ(summary.totalErrors, 1);
    EXPECT_EQ(h.view.RunLines(),
              (std::vector<LogLine>{WriteError(1), Blank(),
                                    Black("Test interrupted by user, total 1 errors found.")}));
    EXPECT_EQ(
        std::count_if(h.view.labelHistory[TLabel::Stage].begin(),
                      h.view.labelHistory[TLabel::Stage].end(),
                      [](const std::string& stage) { return stage.starts_with("Verifying"); }),
        0);

    // The blocks written form a prefix, and the disk holds exactly them, each one whole.
    const auto& blocks = h.view.mapColors;
    const int64_t done = std::find(blocks.begin(), blocks.end(), Untouched) - blocks.begin();
    ASSERT_GE(done, 5);
    ASSERT_LT(done, kChunks);
    std::vector<TColor> expected(kChunks, Untouched);
    std::fill(expected.begin(), expected.begin() + done, Written);
    expected[1] = PhysicalError;
    EXPECT_EQ(blocks, expected);
    const std::vector<uint8_t> bytes = RigBytes(*disk, 0, ChunkBegin(done + 1));
    for (int64_t chunk = 0; chunk <= done; ++chunk) {
        const uint8_t held = (chunk == 1 || chunk == done) ? 0x00 : 0xAA;
        const auto begin = bytes.begin() + ChunkBegin(chunk);
        EXPECT_TRUE(std::all_of(begin, begin + kTrack, [&](uint8_t b) { return b == held; }))
            << "chunk " << chunk;
    }
}

TEST_F(FaultDiskRun, StopWhileReadingASlowDeviceSkipsTheVerification) {
    FaultDiskOptions options;
    options.delayMs = 40;
    PressStopDuringTheTransferAfter(6);
    const TRunSummary summary = Run(options, PhysicalRun("", TAction::ReadTest, 0));
    ASSERT_TRUE(stopper.joinable()) << "the run ended before the stop was pressed";

    EXPECT_EQ(summary.last.Status, trInterrupted);
    EXPECT_EQ(summary.passesDone, 1);
    EXPECT_EQ(
        h.view.RunLines(),
        (std::vector<LogLine>{Blank(), Black("Test interrupted by user, total 0 errors found.")}));
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], (std::vector<std::string>{"Reading", "Ready"}));
    const auto& blocks = h.view.mapColors;
    const int64_t done = std::find(blocks.begin(), blocks.end(), Untouched) - blocks.begin();
    ASSERT_GE(done, 5);
    std::vector<TColor> expected(kChunks, Untouched);
    std::fill(expected.begin(), expected.begin() + done, Read);
    EXPECT_EQ(blocks, expected);
    EXPECT_TRUE(DeviceIsFree(disk->Device()));
}

// The console: Ctrl-C on a slow device.
TEST_F(FaultDiskRun, ConsoleCtrlCOnASlowDeviceExitsWith3AndCountsTheErrors) {
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.delayMs = 40;
    options.writeFail = {WholeChunks(1, 1)};
    disk = std::make_unique<FaultDisk>(options);
    const ProcessResult result =
        testing::RunProgram({DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=1", "/SURE",
                             "/TESTLEN=1", "/START=" + disk->Device()},
                            "device write error.");
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(("\n" + result.output)
                  .find("\nError at range [00007E00h..0000FC00h]: device write error.\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\nTest interrupted by user, total 1 errors found.\n"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(DeviceIsFree(disk->Device()));
}

// The console's exit status for the other outcomes on a faulty disk (its output is no
// terminal, so the lines come without colour).
TEST_F(FaultDiskRun, ConsoleExitStatusForErrorsFoundAndForAFailedRead) {
    struct Case {
        const char* name;
        FaultDiskOptions options;
        std::vector<std::string> switches;
        int exitCode;
        std::string says;
    };
    FaultDiskOptions unstable;
    unstable.unstable = {InsideChunk(70)};
    FaultDiskOptions unreadable;
    unreadable.readFail = {InsideChunk(40)};
    const Case cases[] = {
        {"unstable",
         unstable,
         {"/ACTION=0"},
         1,
         "\nCRC error detected.\nData changed at range [" + Hex(ChunkBegin(70)) + ".." +
             Hex(ChunkEnd(70)) +
             "].\nPass #1 completed, 1 errors found.\n\nTest completed, total 1 errors found.\n"},
        {"unreadable",
         unreadable,
         {"/ACTION=0"},
         2,
         "\nError at range [" + Hex(ChunkBegin(40)) + ".." + Hex(ChunkEnd(40)) +
             "]: device read error.\n\nTest fail: Device read error: Input/output error\n"},
    };
    for (const Case& c : cases) {
        FaultDiskOptions options = c.options;
        options.size = kDiskSize;
        FaultDisk faulty(options);
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2"};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        argv.push_back("/START=" + faulty.Device());
        const ProcessResult result = testing::RunProgram(argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
        EXPECT_NE(("\n" + result.output).find(c.says), std::string::npos) << c.name << "\n"
                                                                          << result.output;
    }
}

}  // namespace
}  // namespace drovask
