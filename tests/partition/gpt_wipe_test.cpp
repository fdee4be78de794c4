// Zeros over an old GUID partition table beside a new table: both copies go, the bytes of
// the new table's partitions stay, and a table with a protective entry keeps its GPT.
#include "partition/gpt_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "partition/partition_table.h"
#include "partition/write_queue.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::MemoryTarget;

constexpr int64_t kSectors = 4096;
constexpr uint8_t kOld = 0xA5;

// A disk whose every byte but sector 0 is the old content, with the GPT signatures of a
// primary header at sector 1 and a backup header in the last sector.
MemoryTarget DiskWithGpt(int64_t sectors) {
    MemoryTarget disk(sectors * 512, kOld);
    std::fill_n(disk.Data().begin(), 512, 0);
    if (sectors > 1)
        std::copy_n("EFI PART", 8, disk.Data().begin() + 512);
    std::copy_n("EFI PART", 8, disk.Data().begin() + (sectors - 1) * 512);
    return disk;
}

// The sectors [first, end) that still hold the old content, counted.
int64_t OldSectors(MemoryTarget& disk, int64_t first, int64_t end) {
    int64_t count = 0;
    for (int64_t sector = first; sector < end; ++sector) {
        const auto begin = disk.Data().begin() + sector * 512 + 8;  // past a signature
        count += std::all_of(begin, begin + 504, [](uint8_t b) { return b == kOld; });
    }
    return count;
}

TMasterBootRecord TableOf(std::initializer_list<TPartitionEntry> entries) {
    TMasterBootRecord table;
    LoadMbrTemplate(table);
    int index = 0;
    for (const TPartitionEntry& entry : entries)
        SetEntry(table, index++, entry);
    return table;
}

TPartitionEntry Entry(uint8_t type, uint32_t first, uint32_t count) {
    TPartitionEntry entry;
    entry.SystemID = type;
    entry.FirstSector = first;
    entry.SectorCount = count;
    return entry;
}

void Flush(TWriteQueue& queue, MemoryTarget& disk, const TMasterBootRecord& table) {
    const TFlushReport report = queue.FlushPendingWrites(disk, table);
    ASSERT_TRUE(report.ok);
}

// Which sectors of both areas keep the old content for each new table: the free parts of
// sectors 1 to 33 and of the last 33 are zeroed, partitions inside them keep their bytes.
TEST(GptWipe, ZerosBothCopiesOutsideTheNewPartitions) {
    struct Case {
        const char* name;
        std::vector<TPartitionEntry> entries;
        // Sectors kept in [1, 34) and in [kSectors - 33, kSectors): [first, end) or empty.
        int64_t primaryKeptFirst, primaryKeptEnd, backupKeptFirst, backupKeptEnd;
    };
    const Case cases[] = {
        {"no partition", {}, 0, 0, 0, 0},
        {"partitions away from both areas",
         {Entry(0x0C, 2048, 1000), Entry(0x83, 3048, 100)},
         0,
         0,
         0,
         0},
        {"one starting at sector 2", {Entry(0x06, 2, 10)}, 2, 12, 0, 0},
        {"one from sector 1 past the area", {Entry(0x06, 1, 100)}, 1, 34, 0, 0},
        {"one reaching into the last sectors",
         {Entry(0x0C, 63, kSectors - 63 - 10)},
         0,
         0,
         kSectors - 33,
         kSectors - 10},
        {"one over the whole disk", {Entry(0x83, 1, kSectors - 1)}, 1, 34, kSectors - 33, kSectors},
        {"one inside the backup area",
         {Entry(0x83, kSectors - 20, 5)},
         0,
         0,
         kSectors - 20,
         kSectors - 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTarget disk = DiskWithGpt(kSectors);
        TMasterBootRecord table;
        LoadMbrTemplate(table);
        for (size_t i = 0; i < c.entries.size(); ++i)
            SetEntry(table, static_cast<int>(i), c.entries[i]);
        TWriteQueue queue;
        QueueGptWipeFor(queue, table, kSectors * 512);
        Flush(queue, disk, table);

        const int64_t primaryKept = c.primaryKeptEnd - c.primaryKeptFirst;
        const int64_t backupKept = c.backupKeptEnd - c.backupKeptFirst;
        EXPECT_EQ(OldSectors(disk, 1, 34), primaryKept);
        EXPECT_EQ(OldSectors(disk, c.primaryKeptFirst, c.primaryKeptEnd), primaryKept);
        EXPECT_EQ(OldSectors(disk, kSectors - 33, kSectors), backupKept);
        EXPECT_EQ(OldSectors(disk, c.backupKeptFirst, c.backupKeptEnd), backupKept);
        const auto zero = [](uint8_t b) { return b == 0; };
        if (primaryKept == 0) {
            EXPECT_TRUE(
                std::all_of(disk.Data().begin() + 512, disk.Data().begin() + 34 * 512, zero));
        }
        if (backupKept == 0) {
            EXPECT_TRUE(std::all_of(disk.Data().end() - 33 * 512, disk.Data().end(), zero));
        }
        // Nothing outside the two areas changes, sector 0 included.
        EXPECT_EQ(OldSectors(disk, 34, kSectors - 33), kSectors - 67);
        EXPECT_TRUE(std::all_of(disk.Data().begin(), disk.Data().begin() + 512, zero));
    }
}

// A protective entry points at the GUID partition table: it stays as it is, whatever the
// other entries (a hybrid table).
TEST(GptWipe, AProtectiveEntryKeepsTheGuidPartitionTable) {
    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        TMasterBootRecord table = TableOf({Entry(0x0C, 2048, 1000)});
        SetEntry(table, index, Entry(0xEE, 1, kSectors - 1));
        TWriteQueue queue;
        QueueGptWipeFor(queue, table, kSectors * 512);
        EXPECT_TRUE(queue.Empty());
    }
}

// Kept bytes that do not fill their sectors keep those sectors whole; on a disk too small
// for two areas no sector is zeroed twice and sector 0 is never touched.
TEST(GptWipe, KeptBytesKeepWholeSectorsAndSmallDisksHoldOneArea) {
    MemoryTarget disk = DiskWithGpt(kSectors);
    TWriteQueue queue;
    QueueGptWipe(queue, kSectors * 512, {{5 * 512 + 100, 7 * 512 + 1}});
    TMasterBootRecord table = TableOf({});
    Flush(queue, disk, table);
    EXPECT_EQ(OldSectors(disk, 1, 34), 3);
    EXPECT_EQ(OldSectors(disk, 5, 8), 3);

    for (const int64_t sectors : {int64_t{1}, int64_t{2}, int64_t{34}, int64_t{50}, int64_t{67}}) {
        SCOPED_TRACE(sectors);
        MemoryTarget small = DiskWithGpt(sectors);
        TWriteQueue smallQueue;
        QueueGptWipe(smallQueue, sectors * 512, {});
        int64_t zeroed = 0;
        for (const TPendingWrite& write : smallQueue.Items()) {
            EXPECT_GE(write.Offset, 512);
            EXPECT_LE(write.Offset + write.Length(), sectors * 512);
            zeroed += write.Length();
        }
        EXPECT_EQ(zeroed, (std::min<int64_t>(sectors, 67) - 1) * 512) << "each sector once";
        Flush(smallQueue, small, table);
        EXPECT_EQ(OldSectors(small, 1, sectors), 0);
    }
}

}  // namespace
}  // namespace drovask
