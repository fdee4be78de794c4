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
// a volume that ran full ends writing before the chunk that did not fit. Both hold for
// writes in the loop's own thread and for those written behind in a thread of their own.
TEST_F(ChunkLoopTest, AnInterruptedWriteStopsAndAFullVolumeEndsWriting) {
    struct Failing : MemoryTarget {
        using MemoryTarget::MemoryTarget;
        TTransfer WriteAt(int64_t offset, const void* data, int64_t length) override {
            return ++writes == 3 ? TTransfer{0, error}
                                 : MemoryTarget::WriteAt(offset, data, length);
        }
        int writes = 0;
        int error = 0;
    };
    for (const bool writeBehind : {false, true})
        for (const int error : {EINTR, ENOSPC}) {
            SCOPED_TRACE(::testing::Message()
                         << "error " << error << ", write-behind " << writeBehind);
            EngineHarness fresh;
            Failing failing(kSize);
            failing.error = error;
            TTestResult outcome;
            ChunkLoop writer(kSize, kChunk, outcome, fresh.context);
            TWriteSteps steps = Filling();
            steps.volumeFullEnds = true;
            steps.writeBehind = writeBehind;
            const TPhaseEnd end = writer.WritePhase(failing, steps);
            EXPECT_EQ(end.position, 2 * kChunk);
            EXPECT_EQ(end.stopped, error == EINTR);
            EXPECT_FALSE(end.deviceGone);
            EXPECT_EQ(fresh.state.StopRequested.load(), error == EINTR);
            EXPECT_EQ(outcome.ErrorCount, 0);
            EXPECT_TRUE(fresh.view.events.empty());
            EXPECT_EQ(fresh.view.log.size(), error == ENOSPC ? 1u : 0u);
            EXPECT_EQ(fresh.view.CountColor(PhysicalError), 0)
                << "the chunk that was not written is no bad block";
            if (error == EINTR) {
                EXPECT_EQ(failing.writes, 3) << "no write starts after the interrupted one";
            }
        }
}

// ---------------------------------------------------------------------------------------
// A device that goes away during a phase

struct GoneCase {
    const char* name;
    int error;
    bool nodeStays;  // the node and device entry are still there after the failure
    const char* errorText;
};

// The errors that say the device is gone, and EIO once its node went: the first failed
// chunk ends the phase, marked, as the run's one failure; nothing after it moves.
const GoneCase kGone[] = {
    {"ENODEV", ENODEV, true, "No such device"},
    {"ENXIO", ENXIO, true, "No such device or address"},
    {"ENOMEDIUM", ENOMEDIUM, true, "No medium found"},
    {"EIO, node gone", EIO, false, "Input/output error"},
};

enum class Phase { Read, Write, WriteBehind };

TEST_F(ChunkLoopTest, AFailureThatShowsTheDeviceGoneEndsThePhaseAtThatChunk) {
    for (const GoneCase& c : kGone) {
        for (const Phase phase : {Phase::Read, Phase::Write, Phase::WriteBehind}) {
            SCOPED_TRACE(std::string(c.name) + " phase " + std::to_string(static_cast<int>(phase)));
            EngineHarness fresh;
            fresh.driveMap.SetMaxHorizontal(4);
            fresh.driveMap.SetMaxVertical(4);
            fresh.driveMap.SetMax(kSize);
            fresh.driveMap.ResetBlocks();
            MemoryTarget gone(kSize);
            gone.path = "/dev/sdz";
            gone.VanishAt(5 * kChunk + 10, c.error, c.nodeStays);
            TTestResult outcome;
            ChunkLoop phases(kSize, kChunk, outcome, fresh.context);
            TWriteSteps writing = Filling();
            writing.writeBehind = phase == Phase::WriteBehind;
            int used = 0;
            TReadSteps reading = Checking();
            reading.use = [&](const TReadChunk&) { return ++used > 0; };
            const TPhaseEnd end = phase == Phase::Read
                                      ? phases.ReadPhase(gone, buffer.data(), reading)
                                      : phases.WritePhase(gone, writing);

            EXPECT_TRUE(end.deviceGone);
            EXPECT_TRUE(end.endedEarly);
            EXPECT_FALSE(end.stopped);
            EXPECT_EQ(end.position, 6 * kChunk);
            EXPECT_EQ(outcome.Status, trDeviceGone);
            EXPECT_EQ(outcome.ErrorCount, 0);
            EXPECT_EQ(outcome.Message, std::string("The device is no longer present: /dev/sdz (") +
                                           c.errorText + ").");
            ASSERT_EQ(fresh.view.events.size(), 1u) << "one failure, no flood";
            const TRunEvent& event = fresh.view.events[0];
            EXPECT_TRUE(event.deviceGone);
            EXPECT_EQ(event.device, "/dev/sdz");
            EXPECT_EQ(event.error, c.error);
            EXPECT_EQ(event.failure, phase == Phase::Read ? TFailure::Read : TFailure::Write);
            EXPECT_EQ(event.from, 5 * kChunk);
            EXPECT_EQ(event.to, 6 * kChunk);
            EXPECT_TRUE(fresh.view.RedLines().empty()) << "the run's result says it";
            EXPECT_EQ(fresh.view.labels[TLabel::ErrorsFound], "");
            // A write handed to its thread before the failure was known is the only
            // transfer after the failed one.
            EXPECT_EQ(gone.TransfersAfterVanishing(), phase == Phase::WriteBehind ? 2 : 1);
            if (phase == Phase::Read) {
                EXPECT_EQ(used, 5) << "the failed chunk is not used";
            }
            EXPECT_EQ(fresh.view.mapColors.at(5), PhysicalError);
            for (std::size_t block = 6; block < 16; ++block)
                EXPECT_EQ(fresh.view.mapColors.at(block), Untouched) << block;

            // A later phase of the run moves nothing.
            const int before = gone.TransfersAfterVanishing();
            EXPECT_EQ(phases.ReadPhase(gone, buffer.data(), Checking()).position, 0);
            EXPECT_EQ(phases.WritePhase(gone, Filling()).position, 0);
            EXPECT_EQ(gone.TransfersAfterVanishing(), before);
        }
    }
}

// EIO from a device whose node is still there is a failing device, not a gone one:
// every failed chunk is counted and the phase goes on.
TEST_F(ChunkLoopTest, AnIoErrorOfADeviceStillPresentIsCountedAndPassedBy) {
    target.VanishAt(12 * kChunk, EIO, true);
    const TPhaseEnd end = loop.WritePhase(target, Filling());
    EXPECT_FALSE(end.deviceGone);
    EXPECT_EQ(end.position, kSize);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 4);
    EXPECT_EQ(h.view.RedLines().size(), 4u);
}

}  // namespace
}  // namespace drovask
