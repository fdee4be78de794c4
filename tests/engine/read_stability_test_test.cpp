#include "engine/read_stability_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "engine/block_size.h"
#include "engine/crc32.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::EngineHarness;
using testing::MemoryTarget;

constexpr int64_t kMiB = 1048576;

struct ReadRun {
    TTestResult result;
    uint32_t reference = 0;
    std::vector<int64_t> readLengths;
};

// Fills the target with bytes that differ from chunk to chunk, so a CRC sees order.
void FillCounting(MemoryTarget& target) {
    auto& data = target.Data();
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
}

ReadRun RunPass(EngineHarness& h, MemoryTarget& target, uint32_t ioUnit, bool firstPass,
                uint32_t reference = 0) {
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
    EXPECT_EQ(run.reference, expected);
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
    const uint32_t reference = Crc32Update(target.Data().data(), target.Data().size(), 0xFFFFFFFF);
    const ReadRun same = RunPass(h, target, 512, false, reference);
    EXPECT_EQ(same.result.ErrorCount, 0);
    EXPECT_EQ(h.view.progressMax, 2 * kMiB / 131072);
    EXPECT_EQ(h.view.labelHistory[TLabel::Stage], std::vector<std::string>{"Verifying"});

    target.Data()[12345] ^= 0xFF;  // the medium changed since the first pass
    const ReadRun changed = RunPass(h, target, 512, false, reference);
    EXPECT_EQ(changed.result.Status, trOk);
    EXPECT_EQ(changed.result.ErrorCount, 1);
    EXPECT_EQ(changed.reference, reference);
}

TEST(ReadStabilityTest, UnstableCellsGiveOneRedCrcError) {
    EngineHarness h;
    MemoryTarget target(2 * kMiB);
    target.SetUnstable({kMiB, kMiB + 10});
    const ReadRun run = RunPass(h, target, 512, true);

    EXPECT_EQ(run.result.Status, trOk);
    EXPECT_EQ(run.result.ErrorCount, 1);
    EXPECT_EQ(run.result.Message, "One or more errors found.");
    ASSERT_EQ(h.view.log.size(), 1u);
    EXPECT_EQ(h.view.log[0], (testing::LogLine{"CRC error detected.", 0x0000FF}));
}

TEST(ReadStabilityTest, FailedOrShortReadEndsThePassAsAReadError) {
    struct Case {
        const char* name;
        bool shortRead;
        std::string message;
    } cases[] = {
        {"failed", false, "Device read error: Input/output error"},
        {"short", true, "Device read error, only 24576 from 65536 bytes was read."},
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
        EXPECT_TRUE(h.view.log.empty()) << c.name;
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
        int64_t Read(void* buffer, int64_t length) override {
            return ++reads == 3 ? -1 : MemoryTarget::Read(buffer, length);
        }
        int LastError() const override { return reads >= 3 ? EINTR : MemoryTarget::LastError(); }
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
        uint32_t reference = 0;
        ReadStabilityTest(target, 512, target ? target->Size() : 100, true, reference, result,
                          h.context);
        EXPECT_EQ(result.Status, trInvalidHandle);
        EXPECT_EQ(result.Message, "Invalid handle.");
        EXPECT_EQ(result.ErrorCount, 0);
    }
}

}  // namespace
}  // namespace drovask
