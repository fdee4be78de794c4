/*
 * Runs PatternTest on targets held in memory and checks the outcome from several sides: the
 * returned result, the bytes left on the target, and the log, events, labels and map colours
 * recorded by the harness view. A test prepares the target first, by setting a fault, a smaller
 * real capacity or old contents, and then makes one run with a harness of its own. Written blocks
 * start with a stamp of their own address and go on with the pattern byte, so the expected values
 * come from the block number inside the stamp and from the pattern after it. A target subclass
 * near the end adds a full volume and interrupted transfers.
 */
#include "engine/pattern_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/run_events.h"
#include "tests/support/address_stamps.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::EngineHarness;
using testing::LogLine;
using testing::MemoryTarget;
using testing::PastCapacity;
using testing::StampedPatternImage;

constexpr int64_t kBlock = 65536;
constexpr int64_t kBlocks = 64;
constexpr int64_t kSize = kBlock * kBlocks;  // 4 MiB in 64 blocks of 64 KiB
constexpr uint32_t kRed = 0x0000FF;

// A map of 8 x 8 blocks: every chunk is exactly one 64 KiB block.
struct PatternHarness : EngineHarness {
    PatternHarness() {
        // The 64 cells of the map match the 64 blocks of kSize, which lets the tests compare the
        // number of cells in one colour directly with a number of blocks. Changing kBlocks or
        // either side of the map alone would break those checks.
        driveMap.SetMaxHorizontal(8);
        driveMap.SetMaxVertical(8);
    }
    TTestResult Run(MemoryTarget& target, TPatternVariant mode, uint8_t pattern = 0x55,
                    bool scratchFile = false) {
        // Each Run below has a fresh harness, so the log, labels and colours checked afterwards
        // come from that one run. The sector size is fixed at 512, which gives the 65536 / 512 =
        // 128 sectors per block expected in the BlockWeight label.
        TTestResult result;
        PatternTest(&target, 512, target.Size(), mode, pattern, result, context, scratchFile);
        return result;
    }
};

std::string Hex8(int64_t value) {
    char text[32];
    // At least eight upper case digits, padded with zeros: 0x1000 becomes 00001000. The cast makes
    // the argument fit %llX where int64_t is a plain long, and 32 characters leave room for the 16
    // digits of the largest value.
    std::snprintf(text, sizeof text, "%08llX", static_cast<long long>(value));
    return text;
}

std::string MismatchLine(int64_t address, const char* expected, const char* found) {
    return "Error at address " + Hex8(address) + "h: expected \"" + expected + "\", found \"" +
           found + "\".";
}

TEST(FirstMismatch, FindsTheFirstDifferingByte) {
    std::vector<uint8_t> data(1000, 0xAA);
    EXPECT_EQ(FirstMismatch(data.data(), data.size(), 0xAA), -1);
    // The later mismatch is planted first and stays in place, so 517 shows that the lowest index
    // is returned and not just some difference. With length 0 the answer is -1 although the buffer
    // now holds two differing bytes: nothing beyond the length counts.
    data[999] = 0;
    data[517] = 0xAB;
    EXPECT_EQ(FirstMismatch(data.data(), data.size(), 0xAA), 517);
    EXPECT_EQ(FirstMismatch(data.data(), 0, 0xAA), -1);
}

TEST(PatternTest, SmallSetOnAHealthyTargetWritesAndVerifiesTwoPatterns) {
    PatternHarness h;
    MemoryTarget target(kSize);
    const TTestResult result = h.Run(target, TPatternVariant::SmallSet);

    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 0);
    EXPECT_TRUE(h.view.log.empty());
    // The two patterns run one after the other, each written over the whole target and verified
    // before the next begins. That makes four passes, and progress counts in steps of 128 KiB: 4 *
    // (4 MiB / 131072) = 128.
    EXPECT_EQ(
        h.view.labelHistory[TLabel::Stage],
        (std::vector<std::string>{"Writing AAh, pattern 1 of 2", "Verifying AAh, pattern 1 of 2",
                                  "Writing 55h, pattern 2 of 2", "Verifying 55h, pattern 2 of 2"}));
    EXPECT_EQ(h.view.progressMax, 4 * (kSize / 131072));
    EXPECT_EQ(h.view.progress, h.view.progressMax);
    // The image holds 55h because the second pattern has overwritten the first. The two flushes
    // belong to the two write passes; the verify passes add none.
    EXPECT_EQ(target.Data(), StampedPatternImage(kSize, 0x55));
    EXPECT_EQ(h.view.CountColor(Verified), kBlocks);
    EXPECT_EQ(target.FlushCalls(), 2);
    EXPECT_GT(h.state.ReadSpeed.load(), 0.0);
    EXPECT_GT(h.state.WriteSpeed.load(), 0.0);
    EXPECT_EQ(h.view.labels[TLabel::BlockWeight], "1 block = 128 sectors");
}

TEST(PatternTest, FullSetRunsEighteenPatternsInOrder) {
    PatternHarness h;
    MemoryTarget target(kBlock * 2);
    // The pattern on the target as each verification begins.
    std::vector<uint8_t> verified;
    // Messages are processed many times within a stage, so the number of labels seen so far is
    // kept to take one sample per stage. The sample is taken when a new label starts with
    // "Verifying ", as by then the write pass is complete. Byte 8 of the second block lies behind
    // the address stamp and shows the pattern itself.
    std::size_t stagesSeen = 0;
    h.view.onProcessMessages = [&] {
        const auto& stages = h.view.labelHistory[TLabel::Stage];
        if (stages.size() != stagesSeen && stages.back().starts_with("Verifying "))
            verified.push_back(target.Data()[kBlock + 8]);
        stagesSeen = stages.size();
    };
    const TTestResult result = h.Run(target, TPatternVariant::FullSet);

    EXPECT_EQ(result.Status, trOk);
    // Each pattern adds two labels, a write at index 2 * n and a verify at 2 * n + 1 for n from 0.
    // Index 6 is therefore the write of the fourth pattern, and 35 the verify of the eighteenth.
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage].size(), 36u);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage][6], "Writing 08h, pattern 4 of 18");
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage][35], "Verifying 55h, pattern 18 of 18");
    // One bit set moves up through the byte, then one bit cleared does the same, and the two
    // alternating patterns come last. The order matters to other tests here: 01h is what a run
    // leaves when it ends in its first pattern, and 55h what a complete one leaves.
    const std::vector<uint8_t> expected = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFE,
                                           0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F, 0xAA, 0x55};
    EXPECT_EQ(verified, expected);
    EXPECT_EQ(h.view.progressMax, 36 * (kBlock * 2 / 131072));
}

TEST(PatternTest, CounterfeitThatLosesWritesReportsEveryChunkPastTheRealCapacity) {
    PatternHarness h;
    MemoryTarget target(kSize);
    // Block 40 keeps its stamp and its first 1000 bytes, so its first mismatch is at the capacity
    // itself, 2622440 or 002803E8h, where the pattern byte was expected.
    const int64_t capacity = 40 * kBlock + 1000;  // the real size ends inside block 40
    target.SetCapacity(capacity, PastCapacity::Lose);
    const TTestResult result = h.Run(target, TPatternVariant::SmallSet);

    // Every chunk from the one the capacity ends in, for each pattern: the chunk, its
    // first differing byte, the byte written and the zero read. A whole lost block differs
    // first in its address stamp: its first two bytes are zeros, the third is the block.
    std::vector<TRunEvent> expected;
    for (const uint8_t pattern : {0xAA, 0x55}) {
        expected.push_back(MismatchAt(40 * kBlock, 41 * kBlock, capacity, pattern, 0));
        // Blocks 41 to 63 are lost whole, 23 of them, which with block 40 makes 24 failures per
        // pattern and 48 in all. The expected byte comes from the stamp and is the same for both
        // patterns: block 41 starts at 290000h, whose third byte from the low end is 29h, or 41.
        for (int64_t block = 41; block < kBlocks; ++block)
            expected.push_back(MismatchAt(block * kBlock, (block + 1) * kBlock, block * kBlock + 2,
                                          static_cast<uint8_t>(block), 0));
    }
    EXPECT_EQ(h.view.EventsOf(TRunEventType::ChunkFailed), expected);
    EXPECT_EQ(h.view.RedLines().size(), expected.size());
    EXPECT_EQ(h.view.log.size(), expected.size());
    EXPECT_EQ(h.view.RedLines().front(), MismatchLine(capacity, "10101010", "00000000"));
    // Mismatches are counted and described in the message, but the run still completes with trOk.
    // Code that wants to know whether the data were good has to look at ErrorCount.
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, static_cast<int>(expected.size()));
    EXPECT_EQ(result.Message, "One or more errors found.");
    // There are half as many marked cells as errors, 24 against 48, because the second pattern
    // fails in the same cells as the first.
    EXPECT_EQ(h.view.CountColor(LogicalError), kBlocks - 40);
    EXPECT_EQ(h.view.CountColor(Verified), 40);
    EXPECT_EQ(h.view.labels[TLabel::ErrorsFound], std::to_string(expected.size()));
}

// A device that wraps past its real capacity stores a constant pattern back on its
// start, where it reads the same constant: the address stamps differ and show it.
// Blocks hold what was written last over them, so with the real size a quarter of the
// announced one, only the last quarter reads back its own stamps.
TEST(PatternTest, CounterfeitThatWrapsOrLosesWritesIsFound) {
    struct Case {
        const char* name;
        TPatternVariant mode;
        int64_t capacity;
        PastCapacity past;
        int64_t goodBlocks;     // blocks that verify (of each pattern)
        const char* aliasLine;  // empty: none
        int64_t firstBad;       // the first differing byte
        uint8_t expected, found;
        int64_t wrapPeriod = 0;  // 0: the capacity
    } cases[] = {
        {"wrap small set", TPatternVariant::SmallSet, kSize / 4, PastCapacity::Wrap, kBlocks / 4,
         "Offset 00000000h holds the block written at 00300000h: the addresses wrap.", 2, 0x00,
         0x30},
        {"wrap full set", TPatternVariant::FullSet, kSize / 4, PastCapacity::Wrap, kBlocks / 4,
         "Offset 00000000h holds the block written at 00300000h: the addresses wrap.", 2, 0x00,
         0x30},
        // Address lines that stop at 2 MiB over 1 MiB of cells: [1, 2) MiB is lost and
        // [2, 3) MiB reads back what it wrote last.
        {"wrap with a lost gap", TPatternVariant::SmallSet, kSize / 4, PastCapacity::Wrap,
         kBlocks / 4, "Offset 00000000h holds the block written at 00200000h: the addresses wrap.",
         2, 0x00, 0x20, kSize / 2},
        {"lose small set", TPatternVariant::SmallSet, kSize / 4, PastCapacity::Lose, kBlocks / 4,
         "", kSize / 4 + 2, 0x10, 0x00},
        {"lose full set", TPatternVariant::FullSet, kSize / 4, PastCapacity::Lose, kBlocks / 4, "",
         kSize / 4 + 2, 0x10, 0x00},
    };
    for (const Case& c : cases) {
        PatternHarness h;
        MemoryTarget target(kSize);
        target.SetCapacity(c.capacity, c.past, c.wrapPeriod);
        const TTestResult result = h.Run(target, c.mode);
        const int64_t patterns = c.mode == TPatternVariant::FullSet ? 18 : 2;
        const int64_t badBlocks = kBlocks - c.goodBlocks;

        EXPECT_EQ(result.Status, trOk) << c.name;
        // Every bad block fails once for each pattern: 48 * 2 = 96 errors for the small set and 48
        // * 18 = 864 for the full set. The map keeps showing 48 cells in either case.
        EXPECT_EQ(result.ErrorCount, badBlocks * patterns) << c.name;
        EXPECT_EQ(h.view.CountColor(LogicalError), badBlocks) << c.name;
        EXPECT_EQ(h.view.CountColor(Verified), c.goodBlocks) << c.name;
        const std::vector<TRunEvent> failures = h.view.EventsOf(TRunEventType::ChunkFailed);
        // An ASSERT and not an EXPECT, since the lines below read failures[0] and must not run on
        // an empty list. The size of the red lines is guarded in the same way further down.
        ASSERT_FALSE(failures.empty()) << c.name;
        EXPECT_EQ(failures[0].failure, TFailure::Mismatch) << c.name;
        EXPECT_EQ(failures[0].at, c.firstBad) << c.name;
        EXPECT_EQ(failures[0].expected, c.expected) << c.name;
        EXPECT_EQ(failures[0].found, c.found) << c.name;
        const std::vector<std::string> red = h.view.RedLines();
        const auto aliasLines = std::count_if(red.begin(), red.end(), [](const std::string& l) {
            return l.find("the addresses wrap") != std::string::npos;
        });
        if (*c.aliasLine) {
            EXPECT_EQ(aliasLines, 1) << c.name;  // once a run, after the first verify
            ASSERT_GT(red.size(), static_cast<std::size_t>(badBlocks)) << c.name;
            // The first verify logs its 48 mismatches at index 0 to 47, so the line about the wrap
            // stands at 48, before the mismatches of the second pattern.
            EXPECT_EQ(red[static_cast<std::size_t>(badBlocks)], c.aliasLine) << c.name;
        } else {
            EXPECT_EQ(aliasLines, 0) << c.name;
        }
    }
}

TEST(PatternTest, FailedTransfersAreLoggedByRangeCountedAndPassedBy) {
    struct Case {
        const char* name;
        bool writes;
        TFailure failure;
        const char* text;
    } cases[] = {
        {"write", true, TFailure::Write, "device write error."},
        {"read", false, TFailure::Read, "device read error."},
    };
    for (const Case& c : cases) {
        PatternHarness h;
        MemoryTarget target(kSize);
        // In the read case the blocks outside the bad range have to verify, so the target needs
        // the complete image beforehand, stamps included. The modes that only write or only verify
        // keep the failure to one pass; a full run would also meet the results of the failed
        // writes when it verifies.
        target.Data() = StampedPatternImage(kSize, 0x00);       // as a delayed write left it
        const ByteRange bad{5 * kBlock + 10, 7 * kBlock - 10};  // touches blocks 5 and 6
        if (c.writes)
            target.FailWrites(bad);
        else
            target.FailReads(bad);
        const TTestResult result =
            h.Run(target, c.writes ? TPatternVariant::DelayedWrite : TPatternVariant::DelayedVerify,
                  0x00);

        using Range = testing::RecordingView::FailedRange;
        // The bad range starts and ends inside blocks, but a failure is reported for the whole
        // chunk that was transferred. Two chunks touched make two separate entries, which are not
        // merged.
        EXPECT_EQ(h.view.FailedRanges(), (std::vector<Range>{{c.failure, 5 * kBlock, 6 * kBlock},
                                                             {c.failure, 6 * kBlock, 7 * kBlock}}))
            << c.name;
        ASSERT_EQ(h.view.RedLines().size(), 2u) << c.name;
        EXPECT_EQ(h.view.RedLines()[0], "Error at range [" + Hex8(5 * kBlock) + "h.." +
                                            Hex8(6 * kBlock) + "h]: " + c.text)
            << c.name;
        EXPECT_EQ(result.Status, trOk) << c.name;
        EXPECT_EQ(result.ErrorCount, 2) << c.name;
        EXPECT_EQ(h.view.CountColor(PhysicalError), 2) << c.name;
        EXPECT_EQ(h.view.mapColors[7], c.writes ? Written : Verified)
            << c.name << ": goes on after the range";
        // 64 calls for 64 blocks: a failed chunk is neither tried again nor read or written in
        // smaller pieces.
        EXPECT_EQ(c.writes ? target.WriteCalls() : target.ReadCalls(), kBlocks) << c.name;
    }
}

TEST(PatternTest, MismatchNamesTheAddressAndBothBytesInBits) {
    PatternHarness h;
    MemoryTarget target(kSize);
    target.Data() = StampedPatternImage(kSize, 0xAA);
    // Offset 1000h is in block 0, well behind its stamp, so the pattern AAh is expected there. The
    // byte in block 9 is inside a stamp: the block starts at 90000h, whose fourth byte from the
    // low end is 00h, and that is the expected value in place of the pattern.
    target.Data()[0x1000] = 0x00;
    target.Data()[0x1001] = 0x01;          // same chunk: only the first is reported
    target.Data()[9 * kBlock + 3] = 0x80;  // in the block's address stamp
    const TTestResult result = h.Run(target, TPatternVariant::DelayedVerify, 0xAA);

    const std::vector<LogLine> expected = {
        {"Error at address 00001000h: expected \"10101010\", found \"00000000\".", kRed},
        {MismatchLine(9 * kBlock + 3, "00000000", "10000000"), kRed},
    };
    EXPECT_EQ(h.view.log, expected);
    EXPECT_EQ(result.ErrorCount, 2);
    // A run with a single pattern names only the action and the byte, without the "pattern 1 of 2"
    // part. One pass over 4 MiB gives 32 progress steps.
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Verifying AAh"});
    EXPECT_EQ(target.WriteCalls(), 0);
    EXPECT_EQ(h.view.progressMax, kSize / 131072);
}

TEST(PatternTest, DelayedWriteThenDelayedVerify) {
    // The target outlives the harness that wrote it. The verify starts with a new harness, so the
    // bytes on the target and the pattern passed to the call are all it has to go by.
    MemoryTarget target(kSize, 0xEE);
    {
        PatternHarness h;
        const TTestResult result = h.Run(target, TPatternVariant::DelayedWrite, 0x01);
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_EQ(target.ReadCalls(), 0);
        EXPECT_EQ(target.FlushCalls(), 1);
        EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Writing 01h"});
        EXPECT_EQ(h.view.CountColor(Written), kBlocks);
    }
    PatternHarness verify;
    EXPECT_EQ(verify.Run(target, TPatternVariant::DelayedVerify, 0x01).ErrorCount, 0);
    EXPECT_EQ(verify.view.CountColor(Verified), kBlocks);

    PatternHarness other;
    // The stamps still match, as they depend on the address and not on the pattern. Each block
    // fails at its first pattern byte and counts once, which gives 64 errors.
    EXPECT_EQ(other.Run(target, TPatternVariant::DelayedVerify, 0x02).ErrorCount, kBlocks);
}

TEST(PatternTest, StopDuringTheFirstWriteSkipsEverythingElse) {
    PatternHarness h;
    MemoryTarget target(kSize);
    h.StopAfterMessages(5);
    const TTestResult result = h.Run(target, TPatternVariant::SmallSet);
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_EQ(target.ReadCalls(), 0);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage],
              std::vector<std::string>{"Writing AAh, pattern 1 of 2"});
    // Four of the 64 writes are done when the stop takes effect, so it is noticed between chunks
    // and not at the end of the pass. The single stage label shows that neither the verify nor the
    // second pattern was started.
    EXPECT_EQ(target.WriteCalls(), 4);
}

TEST(PatternTest, FailedFlushIsAnError) {
    PatternHarness h;
    MemoryTarget target(kSize);
    target.FailFlush(true);
    const TTestResult result = h.Run(target, TPatternVariant::DelayedWrite, 0x55);
    // All the chunks were written, and the failed flush alone makes the error count 1. It is
    // reported as a ChunkFailed event with its own failure kind, and the error code of the target
    // is passed on in it.
    EXPECT_EQ(result.ErrorCount, 1);
    const std::vector<TRunEvent> failures = h.view.EventsOf(TRunEventType::ChunkFailed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].failure, TFailure::Flush);
    EXPECT_EQ(failures[0].error, EIO);
    EXPECT_EQ(h.view.RedLines(),
              std::vector<std::string>{"Device flush error: Input/output error"});
}

TEST(PatternTest, NoTargetOrNoSizeIsAnInvalidHandle) {
    PatternHarness h;
    TTestResult result;
    // Called directly because Run takes its target by reference and so has no way to pass a null
    // pointer.
    PatternTest(nullptr, 512, kSize, TPatternVariant::SmallSet, 0x55, result, h.context);
    EXPECT_EQ(result.Status, trInvalidHandle);
    EXPECT_EQ(result.Message, "Invalid handle.");
}

// A target on a volume that something else fills (ENOSPC from `room` on), or whose
// transfers a stop signal interrupts (EINTR at `interruptAt`).
class VolumeTarget : public MemoryTarget {
  public:
    VolumeTarget(int64_t size, int64_t room) : MemoryTarget(size), m_room(room) {}
    // Transfers start at offsets from 0 upwards, so -1 matches none and the interruption stays off
    // until a test sets it. The comparison is exact: the value must be the start of a chunk.
    int64_t interruptReadAt = -1;
    int64_t interruptWriteAt = -1;

    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override {
        if (offset == interruptWriteAt)
            return {0, EINTR};
        // A transfer that would cross the limit is refused whole, with nothing stored. With room
        // for 40 blocks, block 39 ends exactly at the limit and is written, while block 40 is the
        // first refused. Reads have no such limit.
        if (offset + length > m_room)
            return {0, ENOSPC};
        return MemoryTarget::WriteAt(offset, buffer, length);
    }
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
        if (offset == interruptReadAt)
            return {0, EINTR};
        return MemoryTarget::ReadAt(offset, buffer, length);
    }

  private:
    int64_t m_room;
};

std::string VolumeFullLine(int64_t at) {
    return "Writing ended at " + Hex8(at) +
           "h: No space left on device (the volume is full; this is no fault of the device).";
}

// The temporary file's volume running out of space is no fault of the drive: writing ends
// with one plain line, what was written is verified, later patterns go no further, and no
// error is counted.
TEST(PatternTest, AVolumeThatRunsFullEndsWritingAndVerifiesWhatWasWritten) {
    struct Case {
        TPatternVariant mode;
        int64_t roomBlocks;
        int verified;
    } cases[] = {
        {TPatternVariant::SmallSet, 40, 40},
        {TPatternVariant::FullSet, 40, 40},
        {TPatternVariant::DelayedWrite, 40, 0},
        {TPatternVariant::SmallSet, 0, 0},
    };
    for (const Case& c : cases) {
        PatternHarness h;
        VolumeTarget target(kSize, c.roomBlocks * kBlock);
        // The last argument marks the target as a temporary file. It decides how ENOSPC is
        // treated: the same full volume without it makes the run fail in the next test.
        const TTestResult result = h.Run(target, c.mode, 0x55, true);
        EXPECT_EQ(result.Status, trOk) << int(c.mode);
        EXPECT_EQ(result.ErrorCount, 0) << int(c.mode);
        // The text after << is evaluated just when the check fails, so RedLines()[0] is not read
        // from an empty list.
        EXPECT_TRUE(h.view.RedLines().empty()) << int(c.mode) << " " << h.view.RedLines()[0];
        EXPECT_EQ(h.view.LogTexts(),
                  std::vector<std::string>{VolumeFullLine(c.roomBlocks * kBlock)})
            << int(c.mode);
        EXPECT_EQ(h.view.CountColor(Verified), c.verified) << int(c.mode);
        EXPECT_EQ(h.view.CountColor(PhysicalError), 0) << int(c.mode);
        // One expected image serves all the rows, because the last pattern of both sets is 55h and
        // the delayed write is given 55h too. Beyond the room the target keeps its zeros; with
        // room 0 that is all of it.
        std::vector<uint8_t> expected = StampedPatternImage(c.roomBlocks * kBlock, 0x55);
        expected.resize(kSize, 0);
        EXPECT_EQ(target.Data(), expected) << int(c.mode);
    }
}

// An image file whose volume runs full is not written whole: the run fails there with a
// line that says why (no device write error, no mark on the map), and no later pattern runs.
TEST(PatternTest, AnImageFileWhoseVolumeRunsFullFailsTheRun) {
    for (const TPatternVariant mode : {TPatternVariant::SmallSet, TPatternVariant::FullSet}) {
        PatternHarness h;
        VolumeTarget target(kSize, 40 * kBlock);
        const TTestResult result = h.Run(target, mode);
        EXPECT_EQ(result.Status, trWriteError) << int(mode);
        EXPECT_EQ(result.ErrorCount, 0) << int(mode);
        const std::string line = "Writing ended at " + Hex8(40 * kBlock) +
                                 "h: No space left on device. The volume that holds the target "
                                 "file is full: the file is not written beyond that place.";
        EXPECT_EQ(h.view.RedLines(), std::vector<std::string>{line}) << int(mode);
        // The logged line is also the message of the result, so a caller without the log still
        // learns the reason and the place.
        EXPECT_EQ(result.Message, line);
        EXPECT_EQ(h.view.CountColor(PhysicalError), 0) << int(mode);
        // The first pattern in the room, and nothing of a later one.
        const uint8_t first = mode == TPatternVariant::SmallSet ? 0xAA : 0x01;
        std::vector<uint8_t> expected = StampedPatternImage(40 * kBlock, first);
        expected.resize(kSize, 0);
        EXPECT_EQ(target.Data(), expected) << int(mode);
    }
}

// A transfer that a stop signal interrupted is the stop, not a device error.
TEST(PatternTest, ATransferInterruptedByAStopSignalStopsTheRun) {
    for (const bool reading : {false, true}) {
        PatternHarness h;
        // Room for the full size keeps ENOSPC out of this test, which leaves the interruption at
        // block 10 as the one fault.
        VolumeTarget target(kSize, kSize);
        (reading ? target.interruptReadAt : target.interruptWriteAt) = 10 * kBlock;
        const TTestResult result = h.Run(target, TPatternVariant::SmallSet);
        EXPECT_EQ(result.Status, trInterrupted) << reading;
        EXPECT_EQ(result.ErrorCount, 0) << reading;
        EXPECT_TRUE(h.view.log.empty()) << reading;
        // The test does not set this flag itself. The run raises it on EINTR, so whatever looks at
        // the flag afterwards sees an ordinary stop.
        EXPECT_TRUE(h.state.StopRequested);
        EXPECT_EQ(h.view.CountColor(PhysicalError), 0) << reading;
        // An interrupted write ends the run in its first stage, and an interrupted read in the
        // second, the verify of the first pattern. In neither case does the second pattern begin.
        EXPECT_EQ(h.view.labelHistory[TLabel::Stage].size(), reading ? 2u : 1u);
    }
}

}  // namespace
}  // namespace drovask
