// The capacity check on a loop device over the fault-injecting disk, through the real
// platform layer: counterfeit capacities that lose or wrap, a chained fake, a genuine
// disk and one that vanishes. The data-keeping probe must leave every byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/capacity_full_test.h"
#include "engine/capacity_probe.h"
#include "engine/crc32.h"
#include "engine/target_access.h"
#include "platform/aligned_buffer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/fault_disk.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::PastCapacity;

constexpr int64_t MiB = 1048576;
constexpr int64_t kSize = 128 * MiB;

// Throws instead of using ASSERT, which needs a function returning void; the exception fails the
// test that called.
TOpenedTarget OpenDisk(const FaultDisk& disk) {
    TOpenedTarget target = OpenPhysicalDrive(disk.Device(), TAccess::ReadWrite);
    if (!target.handle)
        throw std::runtime_error("cannot open " + disk.Device());
    return target;
}

// Random bytes over the whole announced size (what lies past a capacity goes where the
// fake puts it), as a stick that holds files.
void FillRandom(Target& target) {
    // The fixed seed makes the data the same in every run. The loops write whole MiB, so the size
    // must be a multiple of 1 MiB, as kSize is.
    AlignedBuffer buffer(MiB);
    std::mt19937_64 random(7);
    for (int64_t at = 0; at < target.Size(); at += MiB) {
        for (std::size_t i = 0; i < MiB; i += 8) {
            const uint64_t word = random();
            std::memcpy(buffer.data() + i, &word, 8);
        }
        ASSERT_EQ(MiB, target.WriteAt(at, buffer.data(), MiB).count);
    }
    ASSERT_EQ(target.Flush().error, 0);
}

// A checksum of what the device returns, address by address, not of what was written to it: on a
// fake the two differ past the capacity. Its value is only compared with another from this
// function, so no final inversion is needed.
uint32_t DeviceCrc(Target& target) {
    AlignedBuffer buffer(MiB);
    uint32_t crc = 0xFFFFFFFF;
    for (int64_t at = 0; at < target.Size(); at += MiB) {
        EXPECT_EQ(MiB, target.ReadAt(at, buffer.data(), MiB).count);
        crc = Crc32Update(buffer.data(), MiB, crc);
    }
    return crc;
}

struct Fake {
    const char* name;
    int64_t capacity;  // -1: genuine
    PastCapacity mode;
    int64_t period;
    TCapacityKind kind;
    int64_t usable;
};

// Turns a row into a disk; a capacity of -1 or a period of 0 leaves the matching options at their
// defaults. The kind and usable fields are expectations and do not shape the disk.
FaultDiskOptions OptionsFor(const Fake& fake) {
    FaultDiskOptions options;
    options.size = kSize;
    if (fake.capacity > 0) {
        options.capacity = fake.capacity;
        options.pastCapacity = fake.mode;
    }
    if (fake.period > 0)
        options.wrapPeriod = fake.period;
    return options;
}

// The limbo capacity of 40 MiB + 3584 bytes is not a whole number of MiB, so a probe that narrowed
// it down only to 1 MiB would report a wrong usable size. The chain must give its 24 MiB capacity,
// not the 64 MiB period of its addresses.
TEST(CapacitySystem, TheProbeFindsEveryFakeExactlyAndLeavesTheDataAsItWas) {
    DROVASK_REQUIRE_FAULT_DISK();
    const Fake fakes[] = {
        {"genuine", -1, PastCapacity::Lose, 0, ckGood, kSize},
        {"limbo", 40 * MiB + 7 * 512, PastCapacity::Lose, 0, ckLimbo, 40 * MiB + 7 * 512},
        {"wraparound", 32 * MiB, PastCapacity::Wrap, 0, ckWraparound, 32 * MiB},
        {"chain", 24 * MiB, PastCapacity::Wrap, 64 * MiB, ckChain, 24 * MiB},
    };
    for (const Fake& fake : fakes) {
        SCOPED_TRACE(fake.name);
        FaultDisk disk(OptionsFor(fake));
        TOpenedTarget target = OpenDisk(disk);
        FillRandom(*target.handle);
        // Taken after the fill and before the probe, through the same handle as the later
        // checksum, so that a difference points to the probe.
        const uint32_t before = DeviceCrc(*target.handle);

        EngineHarness h;
        TCapacityReport report;
        TTestResult result;
        CapacityProbe(target.handle.get(), target.size, TCapacitySettings{}, report, result,
                      h.context);
        EXPECT_EQ(trOk, result.Status) << result.Message;
        ASSERT_TRUE(report.complete);
        EXPECT_EQ(fake.kind, report.kind);
        EXPECT_EQ(fake.usable, report.usableSize);
        EXPECT_TRUE(report.unrestored.empty());
        EXPECT_EQ(before, DeviceCrc(*target.handle)) << "the data was not put back";
    }
}

TEST(CapacitySystem, AStopInTheMiddleOfTheProbeStillPutsTheDataBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    // Two stopping points catch the probe at different depths of its work. The usable size in the
    // row is 0 because this test does not look at it.
    for (const int stopAt : {2, 4}) {
        SCOPED_TRACE(stopAt);
        FaultDisk disk(OptionsFor({"wrap", 32 * MiB, PastCapacity::Wrap, 0, ckWraparound, 0}));
        TOpenedTarget target = OpenDisk(disk);
        FillRandom(*target.handle);
        const uint32_t before = DeviceCrc(*target.handle);
        EngineHarness h;
        h.StopAfterMessages(stopAt);
        TCapacityReport report;
        TTestResult result;
        CapacityProbe(target.handle.get(), target.size, TCapacitySettings{}, report, result,
                      h.context);
        EXPECT_EQ(trInterrupted, result.Status);
        EXPECT_FALSE(report.complete);
        EXPECT_EQ(before, DeviceCrc(*target.handle)) << "the data was not put back";
    }
}

TEST(CapacitySystem, AVanishingDeviceNamesTheDataThatCouldNotBePutBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options = OptionsFor({"limbo", 40 * MiB, PastCapacity::Lose, 0, ckLimbo, 0});
    options.vanishAfter = 12 * MiB;  // the region's backup and tags, then nothing
    FaultDisk disk(options);
    TOpenedTarget target = OpenDisk(disk);
    EngineHarness h;
    TCapacityReport report;
    TTestResult result;
    CapacityProbe(target.handle.get(), target.size, TCapacitySettings{}, report, result, h.context);
    EXPECT_EQ(trWriteError, result.Status);
    EXPECT_FALSE(report.complete);
    ASSERT_FALSE(report.unrestored.empty());
    // Each range not put back is an event, and a red line, of its own.
    std::vector<TRunEvent> lost;
    // The expected events are built from the report, so the report and the events must name the
    // same ranges in the same order.
    for (const TByteRange& range : report.unrestored)
        lost.push_back(ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to));
    std::vector<TRunEvent> restores;
    for (const TRunEvent& event : h.view.EventsOf(TRunEventType::ChunkFailed))
        if (event.probeStep == TProbeStep::Restore)
            restores.push_back(event);
    EXPECT_EQ(restores, lost);
    // At least as many, since red lines for other failures may stand beside those for the ranges.
    EXPECT_GE(h.view.RedLines().size(), lost.size());
}

TEST(CapacitySystem, TheFullTestGivesTheExactGoodCapacityAndTheAliasOfAWrappedBlock) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Case {
        Fake fake;
        int64_t alias;  // the offset whose tag the sector at 0 holds
    };
    // In the wraparound row the offsets 0, 16, 32 and 48 MiB share one place. The tag of 48 MiB is
    // the last to land there, so the sector at 0 reads 48 MiB as its alias.
    const Case cases[] = {
        {{"genuine", -1, PastCapacity::Lose, 0, ckGood, 64 * MiB}, -1},
        {{"limbo", 20 * MiB + 512, PastCapacity::Lose, 0, ckLimbo, 20 * MiB + 512}, -1},
        {{"wraparound", 16 * MiB, PastCapacity::Wrap, 0, ckWraparound, 16 * MiB}, 48 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fake.name);
        FaultDiskOptions options = OptionsFor(c.fake);
        options.size = 64 * MiB;
        FaultDisk disk(options);
        TOpenedTarget target = OpenDisk(disk);
        EngineHarness h;
        TFullTestReport report;
        TTestResult result;
        CapacityFullTest(target.handle.get(), target.ioUnit, target.size, report, result,
                         h.context);
        // Bad sectors are a finding, not a failure of the run, so the status is trOk for the fakes
        // too.
        EXPECT_EQ(trOk, result.Status);
        ASSERT_TRUE(report.complete);
        EXPECT_EQ(c.fake.usable, report.goodSize);
        // Every sector past the usable size counts as bad: 98304 in the wraparound row (48 MiB /
        // 512) and 90111 in the limbo row, whose capacity reaches one sector past 20 MiB.
        EXPECT_EQ((64 * MiB - c.fake.usable) / 512, report.badSectors);
        EXPECT_EQ(c.alias, report.firstAlias);
        EXPECT_EQ(c.alias < 0 ? -1 : 0, report.firstAliasAt);
    }
}

}  // namespace
}  // namespace drovask
