// The speed check on an in-memory target: where its regions lie, that the data it
// overwrites is put back whatever ends it, and that a failed transfer ends it as a failure.
#include "engine/speed_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/undo_journal_file.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::EngineHarness;
using testing::MemoryTarget;
using testing::PastCapacity;

constexpr int64_t kMiB = 1048576;

TEST(SpeedRegionsTest, EightRegionsOfOnePercentUpTo64MiBSpreadToTheEnd) {
    struct Case {
        int64_t size;
        int64_t regionBytes;
        std::vector<int64_t> starts;
    };
    const TSpeedCheckSettings settings;
    const Case cases[] = {
        // 1 % of 32 GiB is more than 64 MiB: 64 MiB, the last region ending at the end.
        {32768 * kMiB,
         64 * kMiB,
         {0, 4672 * kMiB, 9344 * kMiB, 14016 * kMiB, 18688 * kMiB, 23360 * kMiB, 28032 * kMiB,
          32704 * kMiB}},
        // 1 % of 2000 MiB is 20 MiB, in whole MiB.
        {2000 * kMiB,
         20 * kMiB,
         {0, 282 * kMiB, 564 * kMiB, 846 * kMiB, 1128 * kMiB, 1410 * kMiB, 1692 * kMiB,
          1974 * kMiB}},
        // A small target: regions of 4 MiB, as many as fit side by side.
        {32 * kMiB,
         4 * kMiB,
         {0, 4 * kMiB, 8 * kMiB, 12 * kMiB, 16 * kMiB, 20 * kMiB, 24 * kMiB, 28 * kMiB}},
        {10 * kMiB, 4 * kMiB, {0, 6 * kMiB}},
        {4 * kMiB, 4 * kMiB, {0}},
        {4 * kMiB - 1, 4 * kMiB, {}},
        {0, 4 * kMiB, {}},
    };
    for (const Case& c : cases) {
        int64_t regionBytes = 0;
        EXPECT_EQ(c.starts, SpeedRegions(settings, c.size, regionBytes)) << c.size;
        EXPECT_EQ(c.regionBytes, regionBytes) << c.size;
        if (!c.starts.empty()) {
            EXPECT_LE(c.starts.back() + regionBytes, c.size);
        }
    }
}

struct SpeedCheckOnMemory : ::testing::Test {
    static constexpr int64_t kSize = 24 * kMiB;
    MemoryTarget target{kSize};
    EngineHarness h;
    TSpeedCheckSettings settings;
    TSpeedCheckReport report;
    TTestResult result;
    std::vector<uint8_t> before;

    SpeedCheckOnMemory() {
        settings.randomPhaseMs = 20;
        for (std::size_t i = 0; i < target.Data().size(); ++i)
            target.Data()[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
        before = target.Data();
    }
    void Run() { SpeedCheck(&target, kSize, 512, settings, report, result, h.context); }
    int64_t FirstChange() {
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] != target.Data()[i])
                return static_cast<int64_t>(i);
        return -1;
    }
};

TEST_F(SpeedCheckOnMemory, KeepingTheDataPutsEveryByteBackAndMeasuresEveryFigure) {
    Run();
    EXPECT_EQ(trOk, result.Status) << result.Message;
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(-1, FirstChange());
    EXPECT_EQ(6u, report.regions.size());
    for (const TTransferFigures* figures : {&report.small, &report.large}) {
        EXPECT_GT(figures->write.sustainedMBps, 0);
        EXPECT_LE(figures->write.sustainedMBps, figures->write.averageMBps);
        EXPECT_GT(figures->read.sustainedMBps, 0);
    }
    EXPECT_EQ(kMiB, report.small.transferBytes);
    EXPECT_EQ(4 * kMiB, report.large.transferBytes);
    EXPECT_GT(report.single.readIops, 0);
    EXPECT_GT(report.single.writeIops, 0);
    // A memory target has no device node: the deep queue is not measured, and says why.
    EXPECT_LT(report.queued.readIops, 0);
    EXPECT_FALSE(report.queuedProblem.empty());
}

TEST_F(SpeedCheckOnMemory, WithoutKeepingTheDataItWritesTheRegions) {
    settings.keepData = false;
    Run();
    EXPECT_EQ(trOk, result.Status) << result.Message;
    EXPECT_EQ(0, FirstChange());
}

TEST_F(SpeedCheckOnMemory, AStopAtAnyPointStillPutsEveryByteBack) {
    int all = 0;
    target.onTransfer = [&](int64_t, int64_t) { ++all; };
    Run();
    ASSERT_TRUE(report.complete);
    // Stop after the n-th transfer: in the first region's backup, in its writing, in a
    // later region, in the random phases' backup and in the random phases.
    for (const int stopAfter : {1, 3, 12, all / 2, all - 40, all - 2}) {
        SCOPED_TRACE(stopAfter);
        int transfers = 0;
        h.state.StopRequested = false;
        target.onTransfer = [&](int64_t, int64_t) {
            if (++transfers == stopAfter)
                h.state.StopRequested = true;
        };
        Run();
        EXPECT_EQ(trInterrupted, result.Status);
        EXPECT_FALSE(report.complete);
        EXPECT_EQ(-1, FirstChange());
    }
}

TEST_F(SpeedCheckOnMemory, AFailedWriteEndsTheCheckAndTheRegionIsPutBackAroundIt) {
    // Inside the third region (at 9 MiB): written by the test, put back around it.
    target.FailWrites(ByteRange{9 * kMiB + 4096, 9 * kMiB + 8192});
    Run();
    EXPECT_EQ(trWriteError, result.Status);
    EXPECT_FALSE(report.complete);
    // The failing sectors never took a write; the rest of the region was put back.
    EXPECT_EQ(-1, FirstChange());
    ASSERT_EQ(1u, report.unrestored.size());
    EXPECT_EQ((TByteRange{9 * kMiB + 4096, 9 * kMiB + 8192}), report.unrestored[0]);
}

// A region whose writing failed or was stopped has no figure: the run's speeds stay unmeasured
// instead of its byte count over no time at all.
TEST_F(SpeedCheckOnMemory, ARegionEndedBeforeItsFigureLeavesNoSpeed) {
    struct Case {
        const char* name;
        bool failWrite;
        int stopAfter;
    } cases[] = {
        {"write fails in the first region", true, 0},
        {"stop while the first region is written", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTarget fresh{kSize};
        if (c.failWrite)
            fresh.FailWrites(ByteRange{4096, 8192});
        int transfers = 0;
        h.state.StopRequested = false;
        h.state.ReadSpeed = h.state.WriteSpeed = 0.0;
        fresh.onTransfer = [&](int64_t, int64_t) {
            if (++transfers == c.stopAfter)
                h.state.StopRequested = true;
        };
        SpeedCheck(&fresh, kSize, 512, settings, report, result, h.context);
        EXPECT_NE(trOk, result.Status);
        EXPECT_EQ(0.0, h.state.WriteSpeed);
        EXPECT_EQ(0.0, h.state.ReadSpeed);
    }
}

// A fake that loses what is written past its real capacity reads back other data: that is
// the check's error and no figure, never a class met; its data is still put back.
TEST_F(SpeedCheckOnMemory, AFakeThatLosesWrittenDataIsAnErrorWithoutFigures) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping the data" : "not keeping the data");
        MemoryTarget fake{kSize};
        for (std::size_t i = 0; i < fake.Data().size(); ++i)
            fake.Data()[i] = before[i];
        fake.SetCapacity(10 * kMiB, PastCapacity::Lose);
        settings.keepData = keep;
        result = {};
        report = {};
        SpeedCheck(&fake, kSize, 512, settings, report, result, h.context);
        EXPECT_EQ(1, result.ErrorCount);
        EXPECT_FALSE(report.complete);
        const auto failed = h.view.FailedRanges();
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(TFailure::Mismatch, failed.back().failure);
        EXPECT_LE(failed.back().from, 10 * kMiB);
        EXPECT_GT(failed.back().to, 10 * kMiB);
        if (keep) {
            EXPECT_TRUE(
                std::equal(before.begin(), before.begin() + 10 * kMiB, fake.Data().begin()));
        }
    }
}

// A fake that wraps keeps a later region where an earlier one lies, and each region still
// reads back its own data right after it was written: the earlier region is found changed
// (or, on one smaller than a region, the region's own first transfer), an error without
// figures, and with the data kept every real byte is as it was.
TEST_F(SpeedCheckOnMemory, AFakeThatWrapsIsAnErrorNamingTheLaterWrite) {
    struct Case {
        const char* name;
        int64_t regionMinBytes;
        int64_t capacity;
        int64_t changedFrom;  // the first changed byte lies in [changedFrom, + 4 KiB)
        int64_t changedByFrom, changedByTo;
    };
    const Case cases[] = {
        // Regions of 4 MiB at 0, 4, ... 20 MiB: the third lands on the first.
        {"wraps at 8 MiB", 4 * kMiB, 8 * kMiB, 0, 8 * kMiB, 12 * kMiB},
        // The third region lands half on itself, half on the first region's start.
        {"wraps at 10 MiB", 4 * kMiB, 10 * kMiB, 0, 8 * kMiB, 12 * kMiB},
        // Only the second half of the fifth region lands on the first.
        {"wraps at 18 MiB", 4 * kMiB, 18 * kMiB, 0, 16 * kMiB, 20 * kMiB},
        // Regions of 8 MiB: the first region's second 4 MiB transfer writes the same block
        // over its first one, which reads back with the other transfer's offset.
        {"wraps at 4 MiB inside a region", 8 * kMiB, 4 * kMiB, 0, -1, -1},
    };
    for (const Case& c : cases)
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", keeping the data" : ""));
            MemoryTarget fake{kSize};
            fake.Data() = before;
            fake.SetCapacity(c.capacity, PastCapacity::Wrap);
            settings.keepData = keep;
            settings.regionMinBytes = c.regionMinBytes;
            EngineHarness fresh;
            fresh.state.WriteSpeed = fresh.state.ReadSpeed = 1.0;
            SpeedCheck(&fake, kSize, 512, settings, report, result, fresh.context);
            EXPECT_EQ(1, result.ErrorCount);
            EXPECT_FALSE(report.complete);
            EXPECT_EQ(0.0, fresh.state.WriteSpeed);
            EXPECT_EQ(0.0, fresh.state.ReadSpeed);
            const auto failed = fresh.view.EventsOf(TRunEventType::ChunkFailed);
            ASSERT_EQ(1u, failed.size());
            EXPECT_EQ(TFailure::Mismatch, failed[0].failure);
            EXPECT_GE(failed[0].at, c.changedFrom);
            EXPECT_LT(failed[0].at, c.changedFrom + 4096);
            EXPECT_EQ(c.changedByFrom, failed[0].changedByFrom);
            EXPECT_EQ(c.changedByTo, failed[0].changedByTo);
            if (keep) {
                EXPECT_TRUE(
                    std::equal(before.begin(), before.begin() + c.capacity, fake.Data().begin()));
            }
        }
}

// What comes back is compared with what was written at the first bytes of every sector: a
// sector that reads back changed there ends the check as a mismatch named at its first
// changed byte, wherever the sector lies in its transfer and its region.
TEST_F(SpeedCheckOnMemory, ASectorThatReadsBackChangedIsAMismatchAtItsFirstChangedByte) {
    const int64_t changedBytes[] = {
        4 * kMiB,                 // the first byte of the second region
        8 * kMiB + 3 * 512 + 15,  // the last compared byte of a sector inside a transfer
        13 * kMiB - 512,          // a sector inside a 4 MiB transfer
        24 * kMiB - 512,          // the last sector of the last region
    };
    settings.keepData = false;
    for (const int64_t changed : changedBytes) {
        SCOPED_TRACE(changed);
        MemoryTarget changing{kSize};
        // Every second read of the byte gives it back with a bit flipped.
        changing.SetUnstable(ByteRange{changed, changed + 1});
        EngineHarness fresh;
        SpeedCheck(&changing, kSize, 512, settings, report, result, fresh.context);
        EXPECT_EQ(1, result.ErrorCount);
        EXPECT_FALSE(report.complete);
        const auto failed = fresh.view.EventsOf(TRunEventType::ChunkFailed);
        ASSERT_EQ(1u, failed.size());
        EXPECT_EQ(TFailure::Mismatch, failed[0].failure);
        EXPECT_EQ(changed, failed[0].at);
        EXPECT_LE(failed[0].from, changed);
        EXPECT_GT(failed[0].to, changed);
    }
}

TEST_F(SpeedCheckOnMemory, ARegionThatCannotBeReadIsNeverWritten) {
    target.FailReads(ByteRange{12 * kMiB, 12 * kMiB + 512});
    Run();
    EXPECT_EQ(trReadError, result.Status);
    EXPECT_EQ(-1, FirstChange());
    EXPECT_TRUE(report.unrestored.empty());
}

// What a kill in the third region leaves on disk is that region's record only: the first two
// are back on the device, and a record of them would put their old data back over what the
// user writes after the killed run.
TEST_F(SpeedCheckOnMemory, TheJournalFileHoldsOnlyTheRegionThatIsNotBackYet) {
    testing::TempDir state;
    ::setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    const TDeviceIdentity identity{"/dev/sdz", "serial:SPEED#", kSize};
    int error = 0;
    std::unique_ptr<UndoJournalFile> file =
        UndoJournalFile::Create(identity, TJournalWriter::SpeedCheck, error);
    ASSERT_TRUE(file) << error;
    settings.journal = file.get();
    // The regions are 4 MiB side by side; the third is written in 1 MiB transfers.
    std::optional<TLeftJournal> atKill;
    target.onTransfer = [&](int64_t offset, int64_t) {
        if (offset == 9 * kMiB && !atKill)
            atKill = FindLeftJournal(identity);
    };
    Run();
    EXPECT_EQ(trOk, result.Status) << result.Message;
    EXPECT_EQ(-1, FirstChange());
    ASSERT_TRUE(atKill && atKill->found);
    ASSERT_FALSE(atKill->records.empty());
    for (const TUndoRecord& record : atKill->records) {
        EXPECT_GE(record.offset, 8 * kMiB);
        EXPECT_LE(record.Range().to, 12 * kMiB);
    }
    EXPECT_EQ(4 * kMiB, atKill->Bytes());
    ::unsetenv("XDG_STATE_HOME");
}

TEST_F(SpeedCheckOnMemory, ATargetSmallerThanOneRegionIsRefusedUntouched) {
    MemoryTarget tiny(4 * kMiB - 512, 0x5A);
    SpeedCheck(&tiny, 4 * kMiB - 512, 512, settings, report, result, h.context);
    EXPECT_EQ(trReadError, result.Status);
    EXPECT_NE(std::string::npos, result.Message.find("less than the 4194304 bytes"));
    EXPECT_EQ(0, tiny.ReadCalls());
}

}  // namespace
}  // namespace drovask
