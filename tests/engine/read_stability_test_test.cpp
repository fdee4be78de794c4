#include "engine/read_stability_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/block_size.h"
#include "engine/crc32.h"
#include "engine/run_events.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::EngineHarness;
using testing::MemoryTarget;

constexpr int64_t kMiB = 1048576;

std::string Hex(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llXh", static_cast<long long>(value));
    return text;
}

struct ReadRun {
    TTestResult result;
    TReadReference reference;
    std::vector<int64_t> readLengths;
};

// Fills the target with bytes that differ from chunk to chunk, so a CRC sees order.
void FillCounting(MemoryTarget& target) {
    auto& data = target.Data();
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
}

ReadRun RunPass(EngineHarness& h, MemoryTarget& target, uint32_t ioUnit, bool firstPass,
                TReadReference reference = {}) {
    ReadRun run;
    run.reference = reference;
    target.onTransfer = [&run](int64_t, int64_t length) { run.readLengths.push_back(length); };
    ReadStabilityTest(&target, ioUnit, target.Size(), firstPass, run.reference, run.result,
                      h.context);
    return run;
}

TEST(ChunkSize, IsTheLargestUnitMultipleUpToOneMegabyteOrTheMapBlock) {
    struct Case {
        uint32_t ioUnit;
        int64_t unitsPerBlock;
        int64_t expected;
    } cases[] = {
        {512, 100 * kMiB, kMiB},
        {32256, 100 * kMiB, 32 * 32256},  // 63 sectors of 512 bytes
        {32256, 10 * 32256, 10 * 32256},  // the map's block is smaller
        {4096, 8192, 8192},
        {2 * kMiB, 2 * kMiB, 2 * kMiB},  // a unit above 1 MiB is moved whole, never 0
        {kMiB, 3 * kMiB, kMiB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChunkSize(c.ioUnit, c.unitsPerBlock), c.expected)
            << c.ioUnit << " " << c.unitsPerBlock;
}

TEST(ReadStabilityTest, FirstPassReadsTwiceAndFindsNoErrorOnStableData) {
    EngineHarness h;
    MemoryTarget target(4 * kMiB);
    FillCounting(target);
    const ReadRun run = RunPass(h, target, 512, true);

    EXPECT_EQ(run.result.Status, trOk);
    EXPECT_EQ(run.result.ErrorCount, 0);
    EXPECT_TRUE(run.result.Message.empty());
    uint32_t expected = Crc32Update(target.Data().data(), target.Data().size(), 0xFFFFFFFF);
    EXPECT_EQ(run.reference.wholeCrc, expected);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage],
              (std::vector<std::string>{"Reading", "Verifying"}));
    EXPECT_EQ(h.view.progressMax, 4 * kMiB / 131072 * 2);
    EXPECT_EQ(h.view.progress, h.view.progressMax);
    EXPECT_EQ(h.view.CountColor(Verified), static_cast<int>(h.view.mapColors.size()));
    EXPECT_TRUE(h.view.log.empty());
    EXPECT_GT(h.state.ReadSpeed.load(), 0.0);
    EXPECT_EQ(h.view.labels[TLabel::BlockWeight],
              "1 block = " + std::to_string(h.driveMap.UnitsPerBlock() / 512) + " sectors");
}

TEST(ReadStabilityTest, ChunksFollowTheBlockSizeAndNeverReadZeroBytes) {
    struct Case {
        int64_t size;
        std::vector<int64_t> lengthsPerPhase;
    } cases[] = {
        {3 * kMiB, {kMiB, kMiB, kMiB}},
        {5 * kMiB / 2, {kMiB, kMiB, kMiB / 2}},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        MemoryTarget target(c.size);
        // An I/O unit of 1 MiB makes every map block and every chunk 1 MiB.
        const ReadRun run = RunPass(h, target, kMiB, true);
        std::vector<int64_t> expected = c.lengthsPerPhase;
        expected.insert(expected.end(), c.lengthsPerPhase.begin(), c.lengthsPerPhase.end());
        EXPECT_EQ(run.readLengths, expected) << c.size;
        EXPECT_EQ(run.result.Status, trOk);
    }
}

TEST(ReadStabilityTest, LaterPassReadsOnceAgainstTheReference) {
    EngineHarness h;
    MemoryTarget target(2 * kMiB);
    FillCounting(target);
    // A reference of the whole target only: the change is counted without being placed.
    TReadReference reference;
    reference.wholeCrc = Crc32Update(target.Data().data(), target.Data().size(), 0xFFFFFFFF);
    const ReadRun same = RunPass(h, target, 512, false, reference);
    EXPECT_EQ(same.result.ErrorCount, 0);
    EXPECT_EQ(h.view.progressMax, 2 * kMiB / 131072);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Verifying"});

    target.Data()[12345] ^= 0xFF;  // the medium changed since the first pass
    const ReadRun changed = RunPass(h, target, 512, false, reference);
    EXPECT_EQ(changed.result.Status, trOk);
    EXPECT_EQ(changed.result.ErrorCount, 1);
    EXPECT_EQ(changed.reference.wholeCrc, reference.wholeCrc);
    EXPECT_EQ(h.view.log, (std::vector<testing::LogLine>{{"CRC error detected.", 0x0000FF}}));
}

TEST(ReadStabilityTest, UnstableCellsGiveOneRedCrcError) {
    EngineHarness h;
    MemoryTarget target(2 * kMiB);
    target.SetUnstable({kMiB, kMiB + 10});
    const ReadRun run = RunPass(h, target, 512, true);

    EXPECT_EQ(run.result.Status, trOk);
    EXPECT_EQ(run.result.ErrorCount, 1);
    EXPECT_EQ(run.result.Message, "One or more errors found.");
    ASSERT_EQ(h.view.log.size(), 2u);
    EXPECT_EQ(h.view.log[0], (testing::LogLine{"CRC error detected.", 0x0000FF}));
    const int64_t chunk = h.driveMap.UnitsPerBlock();
    EXPECT_EQ(h.view.log[1],
              (testing::LogLine{"Data changed at range [" + Hex(kMiB / chunk * chunk) + ".." +
                                    Hex(kMiB / chunk * chunk + chunk) + "].",
                                0x0000FF}));
}

// A map of 8 x 8 blocks over 64 blocks of 64 KiB (the last one short) makes every
// chunk one block: chunk i colours block i.
struct ChangedChunks : ::testing::Test {
    static constexpr int64_t kBlock = 65536;
    static constexpr int64_t kSize = 64 * kBlock - 1000;
    EngineHarness h;
    MemoryTarget target{kSize};
    void SetUp() override {
        h.driveMap.SetMaxHorizontal(8);
        h.driveMap.SetMaxVertical(8);
        FillCounting(target);
        // Five chunks read differently in each phase (the target takes turns per read that
        // touches any of the ranges, and five is odd): 3 alone, 10 to 12 side by side (one
        // range crosses from 10 into 11), and the short last one.
        target.SetUnstable({3 * kBlock + 100, 3 * kBlock + 110});
        target.SetUnstable({11 * kBlock - 6, 11 * kBlock + 6});
        target.SetUnstable({12 * kBlock + 1, 12 * kBlock + 2});
        target.SetUnstable({kSize - 1, kSize});
    }
    std::vector<TColor> Expected(TColor fill, const std::vector<int>& changed) const {
        std::vector<TColor> colors(64, fill);
        for (const int block : changed)
            colors[static_cast<std::size_t>(block)] = LogicalError;
        return colors;
    }
};

TEST_F(ChangedChunks, AreMarkedAsLogicalErrorsAndLoggedOnceAsMergedRanges) {
    ReadRun first = RunPass(h, target, 512, true);
    EXPECT_EQ(h.driveMap.UnitsPerBlock(), kBlock);
    EXPECT_EQ(first.reference.chunkSize, kBlock);
    EXPECT_EQ(first.reference.chunkCrcs.size(), 64u);
    EXPECT_EQ(first.result.Status, trOk);
    EXPECT_EQ(first.result.ErrorCount, 1);
    EXPECT_EQ(first.result.Message, "One or more errors found.");
    // The CRC of the whole target, then each changed range with adjacent chunks merged.
    using Range = testing::RecordingView::FailedRange;
    EXPECT_EQ(h.view.FailedRanges(), (std::vector<Range>{
                                         {TFailure::Crc, -1, -1},
                                         {TFailure::Crc, 3 * kBlock, 4 * kBlock},
                                         {TFailure::Crc, 10 * kBlock, 13 * kBlock},
                                         {TFailure::Crc, 63 * kBlock, kSize},
                                     }));
    EXPECT_EQ(h.view.RedLines().size(), 4u);
    EXPECT_EQ(h.view.log.back(),
              (testing::LogLine{"Data changed at range [003F0000h..003FFC18h].", 0x0000FF}));
    EXPECT_EQ(h.view.mapColors, Expected(Verified, {3, 10, 11, 12, 63}));

    // Later passes compare with the first pass's reading: the second reads the cells as the
    // reference did, the third as they were verified.
    h.view.log.clear();
    h.view.events.clear();
    const ReadRun second = RunPass(h, target, 512, false, first.reference);
    EXPECT_EQ(second.result.ErrorCount, 0);
    EXPECT_TRUE(h.view.log.empty());
    EXPECT_TRUE(h.view.events.empty());
    EXPECT_EQ(h.view.mapColors, Expected(Verified, {}));
    const ReadRun third = RunPass(h, target, 512, false, first.reference);
    EXPECT_EQ(third.result.ErrorCount, 1);
    EXPECT_EQ(h.view.log.size(), 4u);
    EXPECT_EQ(h.view.FailedRanges().size(), 4u);
    EXPECT_EQ(h.view.mapColors, Expected(Verified, {3, 10, 11, 12, 63}));
    EXPECT_EQ(third.reference.chunkCrcs, first.reference.chunkCrcs)
        << "only the first pass sets it";
}

TEST_F(ChangedChunks, AReadErrorEndsThePassWithTheMarksSoFarAndNoChangedRangeLines) {
    // Verification fails in chunk 20, after chunks 3 and 10 to 12 were found changed.
    ReadRun first = RunPass(h, target, 512, true);
    h.view.log.clear();
    RunPass(h, target, 512, false, first.reference);  // the cells read as in the reference
    target.FailReads({20 * kBlock, 20 * kBlock + 1});
    const ReadRun failed = RunPass(h, target, 512, false, first.reference);
    EXPECT_EQ(failed.result.Status, trReadError);
    EXPECT_EQ(failed.result.ErrorCount, 0);
    // Only the place of the read that failed, no line of the changed chunks.
    ASSERT_EQ(h.view.log.size(), 1u);
    EXPECT_EQ(h.view.log[0].text, "Error at range [00140000h..00150000h]: device read error.");
    std::vector<TColor> expected(64, Untouched);
    std::fill(expected.begin(), expected.begin() + 20, Verified);
    expected[3] = expected[10] = expected[11] = expected[12] = LogicalError;
    expected[20] = PhysicalError;
    EXPECT_EQ(h.view.mapColors, expected);
}

// A drive map block larger than a chunk holds several chunks: a changed one keeps its
// block marked though the good chunks after it in the block are read later.
TEST(ReadStabilityTest, ABlockWithAChangedChunkStaysMarkedAfterItsGoodChunks) {
    EngineHarness h;
    h.driveMap.SetMaxHorizontal(2);
    h.driveMap.SetMaxVertical(2);
    MemoryTarget target(16 * kMiB);                    // 4 blocks of 4 MiB, 4 chunks of 1 MiB each
    target.SetUnstable({5 * kMiB + 7, 5 * kMiB + 8});  // the second chunk of block 1
    const ReadRun run = RunPass(h, target, 512, true);
    EXPECT_EQ(h.driveMap.UnitsPerBlock(), 4 * kMiB);
    EXPECT_EQ(run.reference.chunkCrcs.size(), 16u);
    EXPECT_EQ(h.view.mapColors, (std::vector<TColor>{Verified, LogicalError, Verified, Verified}));
    EXPECT_EQ(h.view.RedLines(),
              (std::vector<std::string>{"CRC error detected.",
                                        "Data changed at range [00500000h..00600000h]."}));
}

// A target of 1 TiB whose reads return at once: the reference takes 4 bytes for each of its
// 1,048,576 chunks of 1 MiB, reserved as a whole when the first pass starts.
class HugeTarget : public Target {
  public:
    int64_t Size() const override { return 1LL << 40; }
    TTransfer ReadAt(int64_t, void* buffer, int64_t length) override {
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        return {length, 0};
    }
    TTransfer WriteAt(int64_t, const void*, int64_t) override { return {0, EROFS}; }
    TTransfer Flush() override { return {}; }
};

TEST(ReadStabilityTest, TheReferenceOfALargeTargetTakesFourBytesPerChunk) {
    EngineHarness h;
    HugeTarget target;
    h.StopAfterMessages(5);
    TReadReference reference;
    TTestResult result;
    ReadStabilityTest(&target, 512, target.Size(), true, reference, result, h.context);
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_EQ(reference.chunkSize, kMiB);
    EXPECT_EQ(reference.chunkCrcs.capacity() * sizeof(uint32_t), 4u * 1048576);
    EXPECT_GT(reference.chunkCrcs.size(), 0u);
    EXPECT_LT(reference.chunkCrcs.size(), 10u);
}

TEST(ReadStabilityTest, FailedOrShortReadEndsThePassAsAReadError) {
    struct Case {
        const char* name;
        bool shortRead;
        std::string message;
        std::string place;  // the red line before it
    } cases[] = {
        {"failed", false, "Device read error: Input/output error",
         "Error at range [00030000h..00040000h]: device read error."},
        {"short", true, "Device read error, only 24576 from 65536 bytes was read.",
         "Error at range [00036000h..00040000h]: device read error."},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        // A map of 8 x 8 blocks makes every chunk one 64 KiB block.
        h.driveMap.SetMaxHorizontal(8);
        h.driveMap.SetMaxVertical(8);
        MemoryTarget target(64 * 65536);
        if (c.shortRead)
            target.ShortReadAt(3 * 65536 + 24576);
        else
            target.FailReads({3 * 65536 + 100, 3 * 65536 + 200});
        const ReadRun run = RunPass(h, target, 512, true);

        EXPECT_EQ(run.result.Status, trReadError) << c.name;
        EXPECT_EQ(run.result.Message, c.message) << c.name;
        EXPECT_EQ(run.result.ErrorCount, 0) << c.name;
        EXPECT_EQ(run.readLengths.size(), 4u) << c.name << ": the pass stops at the failing chunk";
        EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Reading"})
            << c.name;
        ASSERT_EQ(h.view.log.size(), 1u) << c.name;
        EXPECT_EQ(h.view.log[0].text, c.place) << c.name;
        // The read that ended the pass, with what it got and the system's error.
        const std::vector<TRunEvent> failures = h.view.EventsOf(TRunEventType::ChunkFailed);
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0].failure, TFailure::Read) << c.name;
        EXPECT_TRUE(failures[0].endsPass) << c.name;
        EXPECT_EQ(failures[0].from, 3 * 65536) << c.name;
        EXPECT_EQ(failures[0].to, 4 * 65536) << c.name;
        EXPECT_EQ(failures[0].got, c.shortRead ? 24576 : -1) << c.name;
        if (!c.shortRead) {
            EXPECT_EQ(failures[0].error, EIO) << c.name;
        }
        const int64_t failedBlock = h.driveMap.BlockIndexOf(4 * 65536 - 1);
        EXPECT_EQ(h.view.mapColors.at(failedBlock), PhysicalError) << c.name;
        EXPECT_EQ(h.view.mapColors.at(failedBlock - 1), Read) << c.name;
    }
}

TEST(ReadStabilityTest, StopDuringReadingSkipsVerification) {
    EngineHarness h;
    h.driveMap.SetMaxHorizontal(8);
    h.driveMap.SetMaxVertical(8);
    MemoryTarget target(64 * 65536);
    target.SetUnstable({0, 10});  // a comparison would find this
    h.StopAfterMessages(3);
    const ReadRun run = RunPass(h, target, 512, true);

    EXPECT_EQ(run.result.Status, trInterrupted);
    EXPECT_EQ(run.result.ErrorCount, 0);
    EXPECT_TRUE(h.view.log.empty());
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Reading"});
    EXPECT_LT(run.readLengths.size(), 64u);
}

// A read that a stop signal interrupted (EINTR) is the stop, not a read error.
TEST(ReadStabilityTest, AReadInterruptedByAStopSignalIsAStop) {
    struct InterruptedTarget : MemoryTarget {
        using MemoryTarget::MemoryTarget;
        TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
            return ++reads == 3 ? TTransfer{0, EINTR}
                                : MemoryTarget::ReadAt(offset, buffer, length);
        }
        int reads = 0;
    };
    EngineHarness h;
    InterruptedTarget target(8 * kMiB);
    const ReadRun run = RunPass(h, target, 512, true);
    EXPECT_EQ(run.result.Status, trInterrupted);
    EXPECT_EQ(run.result.ErrorCount, 0);
    EXPECT_TRUE(h.view.log.empty());
    EXPECT_EQ(h.view.CountColor(PhysicalError), 0);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Reading"});
}

TEST(ReadStabilityTest, NoTargetOrNoSizeIsAnInvalidHandle) {
    EngineHarness h;
    MemoryTarget empty(0);
    for (Target* target : {static_cast<Target*>(nullptr), static_cast<Target*>(&empty)}) {
        TTestResult result;
        result.ErrorCount = 7;
        TReadReference reference;
        ReadStabilityTest(target, 512, target ? target->Size() : 100, true, reference, result,
                          h.context);
        EXPECT_EQ(result.Status, trInvalidHandle);
        EXPECT_EQ(result.Message, "Invalid handle.");
        EXPECT_EQ(result.ErrorCount, 0);
    }
}

}  // namespace
}  // namespace drovask
