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

void FillRandom(std::vector<uint8_t>& data) {
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(data.data() + i, &word, 8);
    }
}

struct FakeCase {
    const char* name;
    int64_t capacity;  // -1: genuine
    PastCapacity mode;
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
};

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
            EXPECT_EQ(c.kind == ckGood ? 0 : 1, result.ErrorCount);
            EXPECT_LE(report.rounds, 6);
            if (keep) {
                EXPECT_GT(report.heldBytes, 0);
                EXPECT_LE(report.heldBytes, report.backupBytes);
                EXPECT_LT(report.backupBytes, MiB + 256 * 1024);
                EXPECT_TRUE(before == target.Data()) << "the data was not put back";
                EXPECT_TRUE(report.unrestored.empty());
            } else {
                EXPECT_FALSE(before == target.Data());
            }
            // The map marks what lies past the usable size, and nothing on a genuine device.
            EXPECT_EQ(c.kind == ckGood, h.view.CountColor(LogicalError) == 0);
            const auto red = h.view.RedLines();
            EXPECT_EQ(c.kind == ckGood ? 0u : 1u, red.size());
        }
    }
}

// A fake whose write cache answers reads of what was just written: the rounds that
// read back at once see every sector good, and only the reads after the region was
// written over them (more than the cache holds) tell the lost ones.
TEST(CapacityProbe, AWriteCacheThatAnswersReadsDoesNotHideTheRealCapacity) {
    for (const bool keep : {true, false}) {
        for (const FakeCase& c : {kFakes[1], kFakes[4], kFakes[5]}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", data kept" : ", destructive"));
            EngineHarness h;
            MemoryTarget target = MakeFake(c);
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
}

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
        ASSERT_GT(all, 40);
    }
    for (const int stopAfter : {1, 3, all / 4, all / 2, all * 3 / 4}) {
        SCOPED_TRACE(stopAfter);
        EngineHarness h;
        MemoryTarget target = MakeFake(wrap);
        const std::vector<uint8_t> before = target.Data();
        int transfers = 0;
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
        EXPECT_FALSE(report.complete);
        EXPECT_TRUE(before == target.Data()) << "the data was not put back";
    }
}

TEST(CapacityProbe, WritesThatFailLeaveTheRangesInRedAndTheProbeFailed) {
    EngineHarness h;
    MemoryTarget target(kSize);
    FillRandom(target.Data());
    // The first sector takes no write: the probe stops and puts back what it read.
    TCapacitySettings settings;
    settings.cacheFlushBytes = MiB;
    target.FailWrites({0, 512});
    TCapacityReport report;
    TTestResult result;
    CapacityProbe(&target, target.Size(), settings, report, result, h.context);
    EXPECT_EQ(trWriteError, result.Status);
    EXPECT_FALSE(report.complete);
    ASSERT_FALSE(report.unrestored.empty());
    EXPECT_EQ(0, report.unrestored.front().from);
    bool named = false;
    for (const std::string& line : h.view.RedLines())
        named = named || line == "The data at [00000000h..00100000h] could not be put back.";
    EXPECT_TRUE(named);
}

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
        EXPECT_EQ((8 * MiB - good) / 512, report.badSectors);
        if (c.mode == PastCapacity::Wrap) {
            // Written in order, a wrapped cell holds the last tag written onto it: the
            // sector at 0 was overwritten by the one at 2 x 3 MiB.
            EXPECT_EQ(0, report.firstAliasAt);
            EXPECT_EQ(2 * c.capacity, report.firstAlias);
        }
        if (c.capacity > 0) {
            ASSERT_FALSE(report.badRanges.empty());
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
