#include "engine/chunk_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "engine/block_size.h"
#include "platform/aligned_buffer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::MemoryTarget;
using Range = testing::RecordingView::FailedRange;

constexpr int64_t kChunk = 65536;
constexpr int64_t kSize = 16 * kChunk;

// A map of 4 x 4 blocks over 16 chunks: chunk i is block i.
struct ChunkLoopTest : ::testing::Test {
    EngineHarness h;
    MemoryTarget target{kSize};
    TTestResult result;
    ChunkLoop loop{kSize, kChunk, result, h.context};
    AlignedBuffer buffer{2 * kChunk};
    std::vector<uint8_t> fill = std::vector<uint8_t>(kChunk, 0x5A);

    void SetUp() override {
        h.driveMap.SetMaxHorizontal(4);
        h.driveMap.SetMaxVertical(4);
        h.driveMap.SetMax(kSize);
        h.driveMap.ResetBlocks();
    }
    TWriteSteps Filling() {
        TWriteSteps steps;
        steps.fill = [this](int64_t, int64_t) { return fill.data(); };
        return steps;
    }
    TReadSteps Checking(std::vector<int64_t>* offsets = nullptr) {
        TReadSteps steps;
        steps.check = [offsets](const TReadChunk& chunk) {
            if (offsets)
                offsets->push_back(chunk.offset);
            return TChunkVerdict{Verified, std::nullopt};
        };
        return steps;
    }
};

TEST_F(ChunkLoopTest, AFailedChunkIsMarkedReportedAndPassedBy) {
    target.FailWrites({3 * kChunk + 1, 3 * kChunk + 2});
    const TPhaseEnd written = loop.WritePhase(target, Filling());
    EXPECT_EQ(written.position, kSize);
    EXPECT_EQ(target.WriteCalls(), 16);
    target.FailReads({9 * kChunk, 9 * kChunk + 1});
    std::vector<int64_t> checked;
    const TPhaseEnd read = loop.ReadPhase(target, buffer.data(), Checking(&checked));
    EXPECT_EQ(read.position, kSize);
    EXPECT_FALSE(read.stopped);
    EXPECT_EQ(checked.size(), 15u);
    EXPECT_EQ(h.view.FailedRanges(),
              (std::vector<Range>{{TFailure::Write, 3 * kChunk, 4 * kChunk},
                                  {TFailure::Read, 9 * kChunk, 10 * kChunk}}));
    EXPECT_EQ(h.view.events.front().error, EIO) << "the write failure's system error";
    EXPECT_EQ(h.view.events.back().error, EIO);
    EXPECT_EQ(result.ErrorCount, 2);
    // The read phase marks over the write phase: the chunk that failed to be written
    // read back (with what it held before), the one that failed to be read did not.
    EXPECT_EQ(h.view.CountColor(PhysicalError), 1);
    EXPECT_EQ(h.view.mapColors.at(9), PhysicalError);
    EXPECT_EQ(h.view.CountColor(Verified), 15);
    // Progress goes on from the write phase to the read phase.
    EXPECT_EQ(h.view.progress, 2 * kSize / kProgressUnit);
}

TEST_F(ChunkLoopTest, AFailedReadThatEndsThePassIsItsResult) {
    target.ShortReadAt(5 * kChunk + 100);
    TReadSteps steps = Checking();
    steps.failureEndsPass = true;
    const TPhaseEnd end = loop.ReadPhase(target, buffer.data(), steps);
    EXPECT_TRUE(end.endedEarly);
    EXPECT_EQ(end.position, 6 * kChunk);
    EXPECT_EQ(result.Status, trReadError);
    EXPECT_EQ(result.ErrorCount, 0);
    ASSERT_EQ(h.view.events.size(), 1u);
    EXPECT_TRUE(h.view.events[0].endsPass);
    EXPECT_EQ(h.view.events[0].got, 100);
    EXPECT_EQ(target.ReadCalls(), 6) << "nothing is read past the failed chunk";
}

TEST_F(ChunkLoopTest, AStepCanEndThePhaseAndAStopEndsItAfterTheChunk) {
    TReadSteps steps = Checking();
    int used = 0;
    steps.use = [&](const TReadChunk&) { return ++used < 4; };
    EXPECT_TRUE(loop.ReadPhase(target, buffer.data(), steps).endedEarly);
    EXPECT_EQ(used, 4);

    h.StopAfterMessages(h.view.processMessagesCalls + 2);
    const TPhaseEnd stopped = loop.WritePhase(target, Filling());
    EXPECT_EQ(stopped.position, 2 * kChunk);
    EXPECT_EQ(target.WriteCalls(), 2);
}

// A transfer that a stop signal interrupted is the stop, not a failure of the device;
// a volume that ran full ends writing before the chunk that did not fit.
TEST_F(ChunkLoopTest, AnInterruptedWriteStopsAndAFullVolumeEndsWriting) {
    struct Failing : MemoryTarget {
        using MemoryTarget::MemoryTarget;
        int64_t Write(const void* data, int64_t length) override {
            return ++writes == 3 ? -1 : MemoryTarget::Write(data, length);
        }
        int LastError() const override { return error; }
        int writes = 0;
        int error = 0;
    };
    for (const int error : {EINTR, ENOSPC}) {
        EngineHarness fresh;
        Failing failing(kSize);
        failing.error = error;
        TTestResult outcome;
        ChunkLoop writer(kSize, kChunk, outcome, fresh.context);
        TWriteSteps steps = Filling();
        steps.volumeFullEnds = true;
        const TPhaseEnd end = writer.WritePhase(failing, steps);
        EXPECT_EQ(end.position, 2 * kChunk) << error;
        EXPECT_EQ(end.stopped, error == EINTR) << error;
        EXPECT_EQ(fresh.state.StopRequested.load(), error == EINTR) << error;
        EXPECT_EQ(outcome.ErrorCount, 0) << error;
        EXPECT_TRUE(fresh.view.events.empty()) << error;
        EXPECT_EQ(fresh.view.log.size(), error == ENOSPC ? 1u : 0u) << error;
    }
}

}  // namespace
}  // namespace drovask
