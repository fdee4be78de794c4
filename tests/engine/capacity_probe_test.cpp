#include "engine/capacity_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/capacity_full_test.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::MemoryTarget;
using testing::PastCapacity;

constexpr int64_t MiB = 1048576;
constexpr int64_t kSize = 64 * MiB;

// The generator is seeded anew on each call, so targets of equal size get equal bytes and a
// failure repeats. Only whole 8-byte words are written: a tail of up to 7 bytes would keep its old
// content, which does not arise with the MiB sizes used here.
void FillRandom(std::vector<uint8_t>& data) {
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(data.data() + i, &word, 8);
    }
}

// One row holds both the behaviour to fake (capacity, mode, period) and what the probe must report
// about it (kind, usable, wrapPeriod).
struct FakeCase {
    const char* name;
    int64_t capacity;  // -1: genuine
    PastCapacity mode;
    // 0 stands for no period of its own. The plain wraps pass 0 and expect a wrapPeriod equal to
    // their capacity; the chains pass one larger than the capacity and expect exactly that back.
    int64_t period;
    TCapacityKind kind;
    int64_t usable;
    int64_t wrapPeriod;
};

const FakeCase kFakes[] = {
    {"genuine", -1, PastCapacity::Lose, 0, ckGood, kSize, 0},
    {"limbo at an odd sector", 40 * MiB + 3 * 512, PastCapacity::Lose, 0, ckLimbo,
     40 * MiB + 3 * 512, 0},
    {"wraparound at a power of two", 16 * MiB, PastCapacity::Wrap, 0, ckWraparound, 16 * MiB,
     16 * MiB},
    {"wraparound at no power of two", 24 * MiB + 512, PastCapacity::Wrap, 0, ckWraparound,
     24 * MiB + 512, 24 * MiB + 512},
    {"chain", 12 * MiB, PastCapacity::Wrap, 32 * MiB, ckChain, 12 * MiB, 32 * MiB},
    {"chain at no power of two", 12 * MiB, PastCapacity::Wrap, 40 * MiB + 4096, ckChain, 12 * MiB,
     40 * MiB + 4096},
    // Smaller than the region the wraps are searched with (a MiB here).
    {"wraparound at half the region", MiB / 2, PastCapacity::Wrap, 0, ckWraparound, MiB / 2,
     MiB / 2},
    {"wraparound below the region at no power of two", 750080, PastCapacity::Wrap, 0, ckWraparound,
     750080, 750080},
    {"wraparound a sector below the region", MiB - 512, PastCapacity::Wrap, 0, ckWraparound,
     MiB - 512, MiB - 512},
};

// The genuine row has capacity -1 and skips SetCapacity, so its target keeps all of kSize.
MemoryTarget MakeFake(const FakeCase& c) {
    MemoryTarget target(kSize);
    FillRandom(target.Data());
    if (c.capacity > 0)
        target.SetCapacity(c.capacity, c.mode, c.period);
    return target;
}

TEST(CapacityProbe, FindsTheKindAndTheExactUsableSizeAndKeepsTheData) {
    for (const bool keep : {true, false}) {
        for (const FakeCase& c : kFakes) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", data kept" : ", destructive"));
            EngineHarness h;
            MemoryTarget target = MakeFake(c);
            // Taken after the fake is set up and before the probe writes, so it is the state a
            // keeping run has to return to.
            const std::vector<uint8_t> before = target.Data();
            TCapacitySettings settings;
            settings.keepData = keep;
            settings.cacheFlushBytes = MiB;
            TCapacityReport report;
            TTestResult result;
            CapacityProbe(&target, target.Size(), settings, report, result, h.context);
            EXPECT_EQ(trOk, result.Status) << result.Message;
            ASSERT_TRUE(report.complete);
            EXPECT_EQ(c.kind, report.kind);
            EXPECT_EQ(c.usable, report.usableSize);
            EXPECT_EQ(c.wrapPeriod, report.wrapPeriod);
            EXPECT_EQ(kSize, report.announcedSize);
            // A fake is a finding, not a failed run: the status stays trOk while exactly one error
            // is counted, however many sectors are lost.
            EXPECT_EQ(c.kind == ckGood ? 0 : 1, result.ErrorCount);
            // 64 MiB holds 131072 sectors of 512 bytes, so plain halving would need about 17
            // rounds. The bound holds only if a round tells more than one half from the other.
            EXPECT_LE(report.rounds, 6);
            if (keep) {
                EXPECT_GT(report.heldBytes, 0);
                EXPECT_LE(report.heldBytes, report.backupBytes);
                // The limit is 1310720 bytes, about 2% of the device: keeping the data must not
                // turn into copying the whole of it. It is built on the cacheFlushBytes of 1 MiB
                // set above, so the two have to change together.
                EXPECT_LT(report.backupBytes, MiB + 256 * 1024);
                EXPECT_TRUE(before == target.Data()) << "the data was not put back";
                EXPECT_TRUE(report.unrestored.empty());
            } else {
                // The counterpart of the check above: it shows that the probe does write, so equal
                // bytes in the keeping run come from putting them back.
                EXPECT_FALSE(before == target.Data());
            }
            // The map marks what lies past the usable size, and nothing on a genuine device.
            EXPECT_EQ(c.kind == ckGood, h.view.CountColor(LogicalError) == 0);
            const auto red = h.view.RedLines();
            EXPECT_EQ(c.kind == ckGood ? 0u : 1u, red.size());
            // The finding is one event with what the report holds; nothing failed.
            const std::vector<TRunEvent> found = h.view.EventsOf(TRunEventType::Capacity);
            // An assertion that ends the test, because found[0] is read next.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].capacity, c.kind);
            EXPECT_EQ(found[0].usableSize, c.usable);
            EXPECT_EQ(found[0].announcedSize, kSize);
            EXPECT_EQ(found[0].durationMs, report.elapsedMs);
            EXPECT_TRUE(h.view.EventsOf(TRunEventType::ChunkFailed).empty());
        }
    }
}

// The probe's write speed is the speed of its whole-chunk writes alone (each takes one
// step of the test's clock here, so 1 MiB per 2 ms): the single tagged sector, whose time
// is latency, would drag it down to a figure no transfer of the device shows; a probe that
// wrote no whole chunk has no write speed ("n/a" in the closing line).
TEST(CapacityProbe, ItsWriteSpeedIsThatOfWholeChunksAlone) {
    struct SpeedCase {
        const char* name;
        const FakeCase& fake;
        int64_t cacheFlushBytes;
        double speed;  // MB/s
    };
    const SpeedCase cases[] = {
        {"genuine, a region of two chunks", kFakes[0], 2 * MiB, 500.0},
        {"limbo, a region of one sector", kFakes[1], 0, 0.0},
    };
    for (const SpeedCase& c : cases) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", data kept" : ", destructive"));
            EngineHarness h;
            MemoryTarget target = MakeFake(c.fake);
            TCapacitySettings settings;
            settings.keepData = keep;
            settings.cacheFlushBytes = c.cacheFlushBytes;
            TCapacityReport report;
            TTestResult result;
            CapacityProbe(&target, target.Size(), settings, report, result, h.context);
            ASSERT_EQ(trOk, result.Status) << result.Message;
            EXPECT_EQ(c.fake.kind, report.kind);
            EXPECT_DOUBLE_EQ(h.state.WriteSpeed, c.speed);
        }
    }
}

// A fake whose write cache answers reads of what was just written: the rounds that
// read back at once see every sector good, and only the reads after the region was
// written over them (more than the cache holds) tell the lost ones.
TEST(CapacityProbe, AWriteCacheThatAnswersReadsDoesNotHideTheRealCapacity) {
    for (const bool keep : {true, false}) {
        // Limbo and both chains; the plain wraps are left out. The rows are copied into a list
        // that lives as long as the loop, so the reference c stays valid.
        for (const FakeCase& c : {kFakes[1], kFakes[4], kFakes[5]}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", data kept" : ", destructive"));
            EngineHarness h;
            MemoryTarget target = MakeFake(c);
            // A quarter of the 1 MiB in cacheFlushBytes. Raising it to that setting or beyond
            // would let the late reads be answered from the cache too.
            target.SetWriteCache(256 * 1024);
            const std::vector<uint8_t> before = target.Data();
            TCapacitySettings settings;
            settings.keepData = keep;
            settings.cacheFlushBytes = MiB;
            TCapacityReport report;
            TTestResult result;
            CapacityProbe(&target, target.Size(), settings, report, result, h.context);
            EXPECT_EQ(trOk, result.Status) << result.Message;
            ASSERT_TRUE(report.complete);
            EXPECT_EQ(c.kind, report.kind);
            EXPECT_EQ(c.usable, report.usableSize);
            EXPECT_EQ(c.wrapPeriod, report.wrapPeriod);
            // The right answer alone is not enough: the log must also say that the cache was
            // noticed. Any line will do, as its position is not fixed.
            const auto lines = h.view.LogTexts();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("the device answers from a cache") != std::string::npos;
            }));
            if (keep) {
                EXPECT_LE(report.heldBytes, report.backupBytes);
                EXPECT_TRUE(before == target.Data()) << "the data was not put back";
                EXPECT_TRUE(report.unrestored.empty());
            }
        }
    }
}

// Damage at the very start is still a finding: the probe completes, counts one error and reports a
// usable size of 0 rather than ending as a failure.
TEST(CapacityProbe, ADeviceWhoseFirstSectorLiesIsDamaged) {
    EngineHarness h;
    MemoryTarget target(kSize);
    FillRandom(target.Data());
    target.SetUnstable({0, 4096});
    TCapacitySettings settings;
    settings.cacheFlushBytes = MiB;
    TCapacityReport report;
    TTestResult result;
    CapacityProbe(&target, target.Size(), settings, report, result, h.context);
    ASSERT_TRUE(report.complete);
    EXPECT_EQ(ckDamaged, report.kind);
    EXPECT_EQ(0, report.usableSize);
    EXPECT_EQ(1, result.ErrorCount);
    const std::vector<TRunEvent> found = h.view.EventsOf(TRunEventType::Capacity);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].capacity, ckDamaged);
    EXPECT_EQ(found[0].usableSize, 0);
}

// A first, undisturbed run counts the transfers, and the later runs stop at fractions of that
// count. keepData is left at its default, so the test relies on that default keeping the data.
TEST(CapacityProbe, AStopAtAnyPointPutsTheDataBack) {
    const FakeCase& wrap = kFakes[2];
    // The transfers of a whole probe, to stop at the start, in the wrap search and in
    // the rounds.
    int all = 0;
    {
        EngineHarness h;
        MemoryTarget target = MakeFake(wrap);
        target.onTransfer = [&](int64_t, int64_t) { ++all; };
        TCapacitySettings settings;
        settings.cacheFlushBytes = MiB;
        TCapacityReport report;
        TTestResult result;
        CapacityProbe(&target, target.Size(), settings, report, result, h.context);
        // With at least 41 transfers the fractions below give 10, 20 and 30 or more, so they stay
        // apart from each other and from the fixed points 1 and 3.
        ASSERT_GT(all, 40);
    }
    for (const int stopAfter : {1, 3, all / 4, all / 2, all * 3 / 4}) {
        SCOPED_TRACE(stopAfter);
        EngineHarness h;
        MemoryTarget target = MakeFake(wrap);
        const std::vector<uint8_t> before = target.Data();
        int transfers = 0;
        // The request is raised once, at the chosen transfer. Transfers after it, such as those
        // that put data back, only advance the counter.
        target.onTransfer = [&](int64_t, int64_t) {
            if (++transfers == stopAfter)
                h.state.StopRequested = true;
        };
        TCapacitySettings settings;
        settings.cacheFlushBytes = MiB;
        TCapacityReport report;
        TTestResult result;
        CapacityProbe(&target, target.Size(), settings, report, result, h.context);
        EXPECT_EQ(trInterrupted, result.Status);
        // A stopped probe must not pass its partial knowledge off as a finding.
        EXPECT_FALSE(report.complete);
        EXPECT_TRUE(before == target.Data()) << "the data was not put back";
    }
}

// Each failure of the probe is an event that ends it with its status and message
// (no error counted); what could not be put back afterwards is one event a range.
TEST(CapacityProbe, EveryFailureEndsTheProbeAsAnEventAndTheDataIsPutBack) {
    struct Case {
        const char* name;
        bool keep;
        std::function<void(MemoryTarget&)> fault;
        // The complete list of ChunkFailed events in order; an extra event fails the case as much
        // as a missing one.
        std::vector<TRunEvent> failures;
        uint8_t status;
        std::string message;
        bool dataKept;  // the device holds what it held before the probe
    };
    const Case cases[] = {
        {"the data to keep cannot be read",
         true,
         [](MemoryTarget& t) {
             // One sector at 512 KiB is unreadable, yet the event and the message name the whole
             // block being saved, 0 to 1 MiB (00100000h).
             t.FailReads({0x80000, 0x80200});
         },
         {ProbeFailure(TProbeStep::Backup, TFailure::Read, 0, MiB, EIO)},
         trReadError,
         "The data at [00000000h..00100000h] cannot be read, so it cannot be kept; nothing was "
         "written.",
         true},
        {"the first sector cannot be read back",
         false,
         [](MemoryTarget& t) {
             // Works together with keep being false: no backup read touches this sector first, so
             // the failure belongs to the Probe step.
             t.FailReads({0, 512});
         },
         {ProbeFailure(TProbeStep::Probe, TFailure::Read, 0, 512, EIO)},
         trReadError,
         "Error at range [00000000h..00000200h]: device read error.",
         false},
        {"the cache cannot be written out",
         true,
         [](MemoryTarget& t) { t.FailFlush(true); },
         {ProbeFailure(TProbeStep::Probe, TFailure::Flush, -1, -1, EIO)},
         trWriteError,
         "One or more errors found.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        MemoryTarget target(kSize);
        FillRandom(target.Data());
        const std::vector<uint8_t> before = target.Data();
        // Set after the fill and the copy, so the fault acts on the probe alone.
        c.fault(target);
        TCapacitySettings settings;
        settings.keepData = c.keep;
        settings.cacheFlushBytes = MiB;
        TCapacityReport report;
        TTestResult result;
        CapacityProbe(&target, target.Size(), settings, report, result, h.context);
        EXPECT_EQ(h.view.EventsOf(TRunEventType::ChunkFailed), c.failures);
        EXPECT_TRUE(h.view.EventsOf(TRunEventType::Capacity).empty());
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Message, c.message);
        EXPECT_EQ(result.ErrorCount, 0);
        EXPECT_FALSE(report.complete);
        // Compares two truths, so it works both ways: where dataKept is false, the bytes must
        // really have changed.
        EXPECT_EQ(before == target.Data(), c.dataKept);
        // What the events name as not put back is what the report names.
        std::vector<TRunEvent> lost;
        for (const TByteRange& range : report.unrestored)
            lost.push_back(
                ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to));
        // Taken from the expected list, which was matched with the recorded events above. No case
        // lists a Restore failure, so the report's unrestored ranges must be empty here.
        std::vector<TRunEvent> restores;
        for (const TRunEvent& event : c.failures)
            if (event.probeStep == TProbeStep::Restore)
                restores.push_back(event);
        EXPECT_EQ(lost, restores);
    }
}

// The first tag write fails, whatever its size: the probe ends with that write's range,
// and the region it could not write back is named as not put back.
TEST(CapacityProbe, AFailedTagWriteEndsTheProbeAndTheRegionIsNamedAsNotPutBack) {
    EngineHarness h;
    MemoryTarget target(kSize);
    FillRandom(target.Data());
    // The fault stays in place after the probe has ended, so writing the same sector back fails as
    // well.
    target.FailWrites({0, 512});
    TCapacitySettings settings;
    settings.cacheFlushBytes = MiB;
    TCapacityReport report;
    TTestResult result;
    CapacityProbe(&target, target.Size(), settings, report, result, h.context);
    EXPECT_EQ(result.Status, trWriteError);
    EXPECT_EQ(result.ErrorCount, 0);
    EXPECT_FALSE(report.complete);
    ASSERT_FALSE(report.unrestored.empty());
    EXPECT_EQ(0, report.unrestored.front().from);
    const std::vector<TRunEvent> failures = h.view.EventsOf(TRunEventType::ChunkFailed);
    ASSERT_FALSE(failures.empty());
    const TRunEvent& write = failures.front();
    // The end is taken from the event itself because the size of the write is left open; the next
    // line makes sure it is not empty.
    EXPECT_EQ(write, ProbeFailure(TProbeStep::Probe, TFailure::Write, 0, write.to, EIO));
    EXPECT_GT(write.to, 0);
    // Its line, in red, is the probe's message.
    ASSERT_FALSE(h.view.RedLines().empty());
    EXPECT_EQ(h.view.RedLines().front(), result.Message);
    // Every range not put back is an event after it, the region's first among them.
    std::vector<TRunEvent> lost;
    for (const TByteRange& range : report.unrestored)
        lost.push_back(ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to));
    // Skips the probe's own write failure. The rest must match the report's ranges in number and
    // order.
    EXPECT_EQ(std::vector<TRunEvent>(failures.begin() + 1, failures.end()), lost);
    bool regionNamed = false;
    for (const TRunEvent& event : lost)
        regionNamed =
            regionNamed || event == ProbeFailure(TProbeStep::Restore, TFailure::Write, 0, MiB);
    EXPECT_TRUE(regionNamed);
}

// Unlike the probe, this test is given the sector size and must account for every lost sector of
// an 8 MiB target.
TEST(CapacityFullTest, FindsTheExactGoodCapacityAndTheAliasOfAWrappedSector) {
    struct Case {
        const char* name;
        int64_t capacity;
        PastCapacity mode;
        int64_t alias;  // the offset whose tag the first sector past the capacity shows
    };
    const Case cases[] = {
        {"genuine", -1, PastCapacity::Lose, -1},
        {"limbo", 5 * MiB + 512, PastCapacity::Lose, -1},
        {"wraparound", 3 * MiB, PastCapacity::Wrap, 6 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        MemoryTarget target(8 * MiB);
        FillRandom(target.Data());
        if (c.capacity > 0)
            target.SetCapacity(c.capacity, c.mode);
        TFullTestReport report;
        TTestResult result;
        CapacityFullTest(&target, 512, target.Size(), report, result, h.context);
        EXPECT_EQ(trOk, result.Status);
        ASSERT_TRUE(report.complete);
        const int64_t good = c.capacity > 0 ? c.capacity : 8 * MiB;
        EXPECT_EQ(good, report.goodSize);
        // Limbo at 5 MiB + 512 loses 3145216 bytes, or 6143 sectors. The wrap at 3 MiB loses 5
        // MiB, or 10240.
        EXPECT_EQ((8 * MiB - good) / 512, report.badSectors);
        if (c.mode == PastCapacity::Wrap) {
            // Written in order, a wrapped cell holds the last tag written onto it: the
            // sector at 0 was overwritten by the one at 2 x 3 MiB.
            EXPECT_EQ(0, report.firstAliasAt);
            EXPECT_EQ(2 * c.capacity, report.firstAlias);
        }
        if (c.capacity > 0) {
            ASSERT_FALSE(report.badRanges.empty());
            // After the wrap the cells hold the tags of the last 3 MiB written, so offsets 0 to 5
            // MiB are the ones showing foreign tags. The report must still place the loss past the
            // capacity, from 3 to 8 MiB.
            EXPECT_EQ(c.capacity, report.badRanges.front().from);
            EXPECT_EQ(8 * MiB, report.badRanges.back().to);
            EXPECT_GT(result.ErrorCount, 0);
        } else {
            EXPECT_EQ(0, result.ErrorCount);
        }
    }
}

}  // namespace
}  // namespace drovask
