// Positions over the geometry, where new partitions begin and how large they are.
#include <gtest/gtest.h>

#include "partition/partition_table.h"

namespace drovask {
namespace {

constexpr TGeometry kCard{487, 255, 63, 512};
constexpr int64_t kCardSize = 4009754624;  // 7,831,552 sectors

// The template goes into the sector after construction, and the tests read NextFree() straight
// away as cylinder 0, head 0, sector 63, so an empty table needs no UpdateNextFreeFromSector().
TPartitionTable EmptyTable(const TGeometry& geometry, int64_t size) {
    TPartitionTable table(geometry, size);
    LoadMbrTemplate(table.sector);
    return table;
}

// The geometry has 16 heads of 63 sectors, 1008 sectors a cylinder. Address 0/15/63 is block 1007
// and must step to 1/0/1, block 1008. The 70000 case lies far beyond the 100 cylinders given here:
// the arithmetic uses heads and sectors but does not stop at the cylinder count.
TEST(ChsArithmetic, AdvanceWrapsSectorThenHeadAndLbaFollows) {
    const TPartitionTable table(TGeometry{100, 16, 63, 512}, 100LL * 16 * 63 * 512);
    struct Case {
        TChsAddress from, to;
    } const cases[] = {
        {{0, 0, 1}, {0, 0, 2}},
        {{0, 0, 63}, {0, 1, 1}},
        {{0, 15, 63}, {1, 0, 1}},
        {{70000, 15, 63}, {70001, 0, 1}},  // no 16-bit wrap of the cylinder
    };
    for (const Case& c : cases) {
        TChsAddress position = c.from;
        table.AdvanceChs(position);
        EXPECT_EQ(position, c.to);
        EXPECT_EQ(table.ChsToLba(position), table.ChsToLba(c.from) + 1);
        EXPECT_EQ(table.LbaToChs(table.ChsToLba(position)), position);
    }
    EXPECT_EQ(table.ChsToLba({0, 0, 1}), 0u);
    // Sectors count from 1 but blocks from 0, hence the last + 3 for sector 4: 35 * 63 + 3 = 2208.
    EXPECT_EQ(table.ChsToLba({2, 3, 4}), (2u * 16 + 3) * 63 + 3);
}

TEST(MakeEntry, WorkedExampleOfTheFourGigabyteCard) {
    TPartitionTable table = EmptyTable(kCard, kCardSize);
    // This is block 62, the last sector of the first track. The 62 sectors before it are not free:
    // 4009754624 - 62 * 512 = 4009722880, and 7831552 - 62 = 7831490 sectors.
    EXPECT_EQ(table.NextFree(), (TChsAddress{0, 0, 63}));
    EXPECT_EQ(table.FreeBytes(), 4009722880);
    EXPECT_EQ(table.LargestSize() / 512, 7831490);
    ASSERT_TRUE(table.HasRoomForPartition());

    // The size is cut to whole cylinders: 7831490 / 16065 gives 487. The entry ends one track
    // before the end of the 487th, at 487 * 16065 - 63 = 7823592, and starts at 63, which leaves
    // 7823529 sectors.
    const TMakeEntryResult made = table.MakeEntry(table.LargestSize(), 0x0B);
    ASSERT_TRUE(made.Made());
    const TPartitionEntry& entry = made.entry;
    EXPECT_EQ(entry.StartCylinder(), 0u);
    EXPECT_EQ(entry.StartHead, 1);
    EXPECT_EQ(entry.StartSector(), 1u);
    EXPECT_EQ(entry.FirstSector, 63u);
    EXPECT_EQ(entry.SectorCount, 7823529u);
    EXPECT_EQ(entry.FirstSector + entry.SectorCount, 7823592u);
    EXPECT_EQ(entry.BootFlag, 0);
    EXPECT_EQ(entry.SystemID, 0x0B);
    // The end fields name the last sector, 7,823,591: cylinder 486, head 253, sector 63.
    EXPECT_EQ(entry.EndCylinder(), 486u);
    EXPECT_EQ(entry.EndHead, 253);
    EXPECT_EQ(entry.EndSector(), 63u);

    // Slot 2 with slots 0 and 1 empty: the next free position has to be found whichever slot holds
    // the entry. SetEntry() changes the sector alone, so the update call must follow it.
    SetEntry(table.sector, 2, entry);
    table.UpdateNextFreeFromSector();
    EXPECT_EQ(table.NextFree(), (TChsAddress{486, 254, 1}));
    // 7831552 - 7823592 = 7960 sectors remain, less than the 16065 of one cylinder, so there is no
    // room for another partition.
    EXPECT_EQ(table.FreeBytes(), 4075520);
    EXPECT_EQ(table.CylinderBytes(), 8225280);
    EXPECT_FALSE(table.HasRoomForPartition());
    EXPECT_EQ(ValidateMBR(table.sector, kCard, kCardSize), mcValid);
}

TEST(MakeEntry, PartitionsMadeOneAfterTheOtherAreContiguous) {
    constexpr TGeometry geometry{1000, 255, 63, 512};
    TPartitionTable table = EmptyTable(geometry, 1000LL * 16065 * 512);
    const int64_t k = table.CylinderBytes();
    // The first partition begins at block 63, one past the free position of an empty table. Later
    // ones begin exactly at the free position, the block after the last sector of the one before.
    uint32_t expectedFirst = 63;
    for (int i = 0; i < 3; ++i) {
        // 12345 sectors is less than a cylinder of 16065, so the request is no whole number of
        // cylinders and the rounding must leave no gap between neighbours.
        const TMakeEntryResult made = table.MakeEntry(10 * k + 12345 * 512, 0x06);
        ASSERT_TRUE(made.Made()) << i;
        EXPECT_EQ(made.entry.FirstSector, expectedFirst) << i;
        SetEntry(table.sector, i, made.entry);
        table.UpdateNextFreeFromSector();
        expectedFirst = made.entry.FirstSector + made.entry.SectorCount;
        EXPECT_EQ(table.ChsToLba(table.NextFree()), expectedFirst) << i;
    }
}

TEST(MakeEntry, DeletingTheLastPartitionOffersTheWholeDeviceAgain) {
    TPartitionTable table = EmptyTable(kCard, kCardSize);
    const int64_t k = table.CylinderBytes();
    // MakeEntry() starts from the current free position, so storing and updating have to come
    // before the second entry is made. Otherwise both would start at the same block.
    SetEntry(table.sector, 0, table.MakeEntry(100 * k, 0x06).entry);
    table.UpdateNextFreeFromSector();
    SetEntry(table.sector, 1, table.MakeEntry(100 * k, 0x06).entry);
    table.UpdateNextFreeFromSector();
    const TChsAddress afterTwo = table.NextFree();

    table.DeletePartition(1);
    EXPECT_EQ(table.NextFree(), afterTwo);  // it moves forward only, while entries remain
    // With the last entry gone the position goes back to the start. DeletePartition() does this
    // itself, without an update call here.
    table.DeletePartition(0);
    EXPECT_EQ(table.NextFree(), (TChsAddress{0, 0, 63}));
    EXPECT_EQ(table.FreeBytes(), 4009722880);
}

TEST(MakeEntry, RefusesSizesBelowOneCylinderAndAboveTheFreeSpace) {
    TPartitionTable table = EmptyTable(kCard, kCardSize);
    const int64_t k = table.CylinderBytes();
    EXPECT_EQ(table.MakeEntry(0, 0x0B).refusal, TMakeEntryRefusal::BelowOneCylinder);
    EXPECT_EQ(table.MakeEntry(k - 512, 0x0B).refusal, TMakeEntryRefusal::BelowOneCylinder);
    // One sector more than is free, the smallest excess a size in whole sectors can have.
    EXPECT_EQ(table.MakeEntry(table.FreeBytes() + 512, 0x0B).refusal,
              TMakeEntryRefusal::AboveFreeSpace);
    EXPECT_EQ(table.NextFree(), (TChsAddress{0, 0, 63}));  // a refusal moves nothing

    const TMakeEntryResult one = table.MakeEntry(k, 0x0B);
    ASSERT_TRUE(one.Made());
    // One cylinder of 255 tracks loses the track before the start and the last one, head 254,
    // where the next free position then lies: 253 tracks, 15939 sectors.
    EXPECT_EQ(one.entry.SectorCount, 253u * 63);
    SetEntry(table.sector, 0, one.entry);
    table.UpdateNextFreeFromSector();
    // From the last head of a cylinder one cylinder of size would leave no sector.
    EXPECT_EQ(table.MakeEntry(k, 0x0B).refusal, TMakeEntryRefusal::BelowOneCylinder);
    EXPECT_TRUE(table.MakeEntry(2 * k, 0x0B).Made());
}

TEST(MakeEntry, LargeDevicesSaturateChsAndStopAtTwoTebibytes) {
    constexpr int64_t kThreeTiB = 3LL << 40;
    const TGeometry geometry{static_cast<uint64_t>(kThreeTiB / 8225280), 255, 63, 512};
    TPartitionTable table = EmptyTable(geometry, kThreeTiB);
    EXPECT_TRUE(table.Capped());
    // 2^32 sectors of 512 bytes, the most that the entry's 32-bit sector fields can span.
    EXPECT_EQ(table.AddressableBytes(), 2199023255552);
    EXPECT_EQ(table.FreeBytes(), 2199023255552 - 62 * 512);

    const TMakeEntryResult made = table.MakeEntry(table.LargestSize(), 0x0C);
    ASSERT_TRUE(made.Made());
    const TPartitionEntry& entry = made.entry;
    EXPECT_EQ(entry.FirstSector, 63u);
    // Widened before the addition, because a sum of 2^32 would wrap to 0 in 32 bits and pass the
    // upper bound unnoticed.
    const uint64_t end = uint64_t{entry.FirstSector} + entry.SectorCount;
    EXPECT_LE(end, uint64_t{1} << 32);
    EXPECT_GT(end, (uint64_t{1} << 32) - 16065);  // whole cylinders up to the limit
    // Start within 1023 cylinders stays exact; the end saturates as other tools write it.
    EXPECT_EQ(entry.StartCylinder(), 0u);
    EXPECT_EQ(entry.StartHead, 1);
    EXPECT_EQ(entry.EndCylinder(), 1023u);
    EXPECT_EQ(entry.EndHead, 254);
    EXPECT_EQ(entry.EndSector(), 63u);

    SetEntry(table.sector, 0, entry);
    table.UpdateNextFreeFromSector();
    EXPECT_FALSE(table.HasRoomForPartition());
    EXPECT_EQ(ValidateMBR(table.sector, geometry, kThreeTiB), mcValid);

    // A second partition that begins beyond cylinder 1023 saturates its start too.
    TPartitionTable two = EmptyTable(geometry, kThreeTiB);
    // 2000 cylinders from the start end at cylinder 1999, head 254. The second entry's start
    // fields cannot hold that cylinder, while FirstSector stays exact at 509999 * 63 = 32129937.
    SetEntry(two.sector, 0, two.MakeEntry(2000 * two.CylinderBytes(), 0x0C).entry);
    two.UpdateNextFreeFromSector();
    const TPartitionEntry second = two.MakeEntry(10 * two.CylinderBytes(), 0x0C).entry;
    EXPECT_EQ(second.StartCylinder(), 1023u);
    EXPECT_EQ(second.StartHead, 254);
    EXPECT_EQ(second.StartSector(), 63u);
    EXPECT_EQ(second.FirstSector, (1999u * 255 + 254) * 63);
}

TEST(MakeEntry, DeviceOfExactlyTwoTebibytesIsNotCapped) {
    // 2^41 bytes are exactly 2^32 sectors, the boundary itself: the cap applies above this size,
    // not at it.
    const int64_t size = int64_t{1} << 41;
    const TPartitionTable table(TGeometry{static_cast<uint64_t>(size / 8225280), 255, 63, 512},
                                size);
    EXPECT_FALSE(table.Capped());
    EXPECT_EQ(table.AddressableBytes(), size);
}

}  // namespace
}  // namespace drovask
