// The probe's report from what its search found: the verdict, the usable size, the
// lines of the log and the run's result, without a device under it.
#include "engine/capacity_report.h"

#include <gtest/gtest.h>

#include "drivemap/drive_map.h"
#include "engine/run_events.h"
#include "tests/support/engine_harness.h"

namespace drovask {
namespace {

using testing::EngineHarness;

constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1024 * MiB;

TCapacitySearchResult Found(int64_t announced, int64_t good, int64_t wrapPeriod = 0) {
    TCapacitySearchResult found;
    found.end = TSearchEnd::Found;
    found.announcedSize = announced;
    found.goodBytes = good;
    found.wrapPeriod = wrapPeriod;
    found.regionBytes = 8 * MiB;
    return found;
}

TCapacitySettings Destructive() {
    TCapacitySettings settings;
    settings.keepData = false;
    return settings;
}

// Each kind of device from the good sectors and the wrap that the search found, down to
// fakes that hold less than the probe's region; the verdict line is the last of the log,
// and a device that holds less than it announces is one error.
TEST(CapacityReport, TheVerdictAndTheUsableSizeFollowFromWhatTheSearchFound) {
    const struct {
        const char* name;
        TCapacitySearchResult found;
        TCapacityKind kind;
        int64_t usable;
        const char* line;
    } cases[] = {
        {"genuine", Found(64 * MiB, 64 * MiB), ckGood, 64 * MiB,
         "Capacity: good. Usable 67108864 bytes (64 MB) of 67108864 bytes (64 MB) announced; "
         "found in 7 ms."},
        {"limbo at an odd sector", Found(64 * MiB, 40 * MiB + 1536), ckLimbo, 40 * MiB + 1536,
         "Capacity: limbo (writes past the real capacity are lost). Usable 41944576 bytes (40 MB) "
         "of 67108864 bytes (64 MB) announced; found in 7 ms."},
        {"wraparound at 1 MiB", Found(64 * MiB, MiB, MiB), ckWraparound, MiB,
         "Capacity: wraparound (writes past the real capacity wrap onto the start). Usable "
         "1048576 bytes (1 MB) of 67108864 bytes (64 MB) announced; found in 7 ms."},
        {"wraparound at 3,000,320 bytes", Found(64 * MiB, 3000320, 3000320), ckWraparound, 3000320,
         "Capacity: wraparound (writes past the real capacity wrap onto the start). Usable "
         "3000320 bytes (2 MB) of 67108864 bytes (64 MB) announced; found in 7 ms."},
        {"chain", Found(2048 * GiB, 16 * GiB, 24 * GiB), ckChain, 16 * GiB,
         "Capacity: chain (addresses wrap above the real capacity). Usable 17179869184 bytes "
         "(16384 MB) of 2199023255552 bytes (2097152 MB) announced; found in 7 ms."},
        // Every sector below the announced size good, yet the addresses wrap there.
        {"wraparound at the last sector", Found(64 * MiB, 64 * MiB - 512, 64 * MiB - 512),
         ckWraparound, 64 * MiB - 512,
         "Capacity: wraparound (writes past the real capacity wrap onto the start). Usable "
         "67108352 bytes (63 MB) of 67108864 bytes (64 MB) announced; found in 7 ms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.driveMap.SetMax(c.found.announcedSize);
        TCapacityReport report;
        TTestResult result;
        ReportCapacityProbe(Destructive(), c.found, {}, 7, report, result, h.context);
        EXPECT_TRUE(report.complete);
        EXPECT_EQ(report.kind, c.kind);
        EXPECT_EQ(report.usableSize, c.usable);
        EXPECT_EQ(report.wrapPeriod, c.found.wrapPeriod);
        ASSERT_FALSE(h.view.log.empty());
        EXPECT_EQ(h.view.log.back().text, c.line);
        EXPECT_EQ(result.ErrorCount, c.kind == ckGood ? 0 : 1);
        const std::vector<TRunEvent> events = h.view.EventsOf(TRunEventType::Capacity);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].usableSize, c.usable);
        EXPECT_EQ(events[0].capacity, c.kind);
        // The map: past the usable size in errors up to its end, nothing below it.
        const TColor last = h.driveMap.BlockAt(h.driveMap.Max()).Color();
        const TColor first = h.driveMap.BlockAt(512).Color();
        EXPECT_EQ(last == LogicalError, c.kind != ckGood);
        EXPECT_NE(first, LogicalError);
    }
}

// A first sector that loses its tag: damaged, nothing usable, whatever else was seen.
TEST(CapacityReport, AFirstSectorThatLosesItsTagIsADamagedDeviceWithNothingUsable) {
    EngineHarness h;
    h.driveMap.SetMax(64 * MiB);
    TCapacitySearchResult found = Found(64 * MiB, 0);
    found.firstSectorKept = false;
    TCapacityReport report;
    TTestResult result;
    ReportCapacityProbe(Destructive(), found, {}, 3, report, result, h.context);
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(report.kind, ckDamaged);
    EXPECT_EQ(report.usableSize, 0);
    EXPECT_EQ(h.view.log.back().text,
              "Capacity: damaged (the first sector does not keep its data). Usable 0 bytes (0 MB) "
              "of 67108864 bytes (64 MB) announced; found in 3 ms.");
    EXPECT_EQ(h.driveMap.BlockAt(512).Color(), LogicalError);
}

// A search that ended without finding: no verdict, its failure first, then what became of
// the kept data, and the result says which came first.
TEST(CapacityReport, ASearchWithoutAVerdictTellsItsEndAndWhatBecameOfTheData) {
    const TByteRangeSet nothingLost;
    TByteRangeSet lost;
    lost.Add({2 * MiB, 2 * MiB + 512});
    TCapacitySearchResult stopped = Found(64 * MiB, 0, MiB);
    stopped.end = TSearchEnd::Stopped;
    stopped.rounds = 3;
    TCapacitySearchResult failed = stopped;
    failed.end = TSearchEnd::Failed;
    failed.failure = ProbeFailure(TProbeStep::Probe, TFailure::Write, MiB, 2 * MiB, 5);
    const struct {
        const char* name;
        const TCapacitySearchResult& found;
        bool stopRequested;
        const TByteRangeSet& unrestored;
        uint8_t status;
        std::vector<std::string> lines;
    } cases[] = {
        {"stopped, data back",
         stopped,
         true,
         nothingLost,
         trInterrupted,
         {"The data of the device was put back."}},
        {"stopped, data lost",
         stopped,
         true,
         lost,
         trWriteError,
         {"The data at [00200000h..00200200h] could not be put back."}},
        {"failed, data back",
         failed,
         false,
         nothingLost,
         trWriteError,
         {"Error at range [00100000h..00200000h]: device write error.",
          "The data of the device was put back."}},
        {"failed, data lost",
         failed,
         false,
         lost,
         trWriteError,
         {"Error at range [00100000h..00200000h]: device write error.",
          "The data at [00200000h..00200200h] could not be put back."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.state.StopRequested = c.stopRequested;
        TCapacitySettings settings;  // the data kept
        TCapacityReport report;
        TTestResult result;
        ReportCapacityProbe(settings, c.found, c.unrestored, 9, report, result, h.context);
        EXPECT_FALSE(report.complete);
        EXPECT_EQ(result.Status, c.status) << result.Message;
        EXPECT_EQ(h.view.LogTexts(), c.lines);
        EXPECT_TRUE(h.view.EventsOf(TRunEventType::Capacity).empty());
        EXPECT_EQ(report.rounds, 3);
        EXPECT_EQ(report.wrapPeriod, MiB) << "what the search had found is still reported";
        EXPECT_EQ(report.unrestored, c.unrestored.Ranges());
        EXPECT_EQ(report.backupBytes, CapacityBackupBound(settings, 64 * MiB));
    }
}

}  // namespace
}  // namespace drovask
