// A GUID partition table beside an MBR: it is found only by a header whose signature, CRC
// and address hold, and only its own sectors are zeroed when a new table replaces it;
// the sectors around it (where a boot loader keeps its core image) stay as they were.
#include "partition/gpt_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "partition/guid_table.h"
#include "partition/write_queue.h"
#include "tests/support/memory_target.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::MemoryTarget;

constexpr int64_t kSectors = 4096;  // 2 MiB
constexpr int64_t kLast = kSectors - 1;
constexpr uint8_t kOld = 0xA5;

bool HaveSfdisk() {
    return testing::RunCommand("command -v sfdisk >/dev/null 2>&1") == 0;
}

// A disk of old bytes on which sfdisk made a GUID partition table of two partitions.
MemoryTarget SfdiskGptDisk(int64_t sectors = kSectors) {
    testing::TempDir dir;
    const std::string image = dir.File("gpt.img");
    testing::CreateFile(image, sectors * 512, kOld);
    EXPECT_EQ(testing::RunCommand("printf 'label: gpt\\n,512K,L\\n,,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    const std::string bytes = testing::ReadWholeFile(image);
    MemoryTarget disk(sectors * 512);
    std::copy(bytes.begin(), bytes.end(), disk.Data().begin());
    return disk;
}

// The spans as pairs, in order, for comparisons.
std::vector<std::pair<int64_t, int64_t>> Pairs(const std::vector<TSectorSpan>& spans) {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (const TSectorSpan& span : spans)
        pairs.emplace_back(span.First, span.End);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

TPartitionEntry Entry(uint8_t type, uint32_t first, uint32_t count) {
    TPartitionEntry entry;
    entry.SystemID = type;
    entry.FirstSector = first;
    entry.SectorCount = count;
    return entry;
}

// Where each disk's table is found, how many partitions it lists and which sectors are
// its own: a damaged header or array is not the table's, a bare signature is no table.
TEST(FindGuidPartitionTable, TheValidHeadersAndTheArraysTheyName) {
    if (!HaveSfdisk())
        GTEST_SKIP() << "sfdisk (util-linux) is needed to make a real GUID partition table";
    using Spans = std::vector<std::pair<int64_t, int64_t>>;
    const Spans both = {{1, 2}, {2, 34}, {kLast - 32, kLast}, {kLast, kLast + 1}};
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool found;
        int partitions;
        Spans sectors;
    };
    const Case cases[] = {
        {"as sfdisk made it", [](std::vector<uint8_t>&) {}, true, 2, both},
        {"primary header changed behind its CRC",
         [](std::vector<uint8_t>& d) { d[512 + 40] ^= 1; },
         true,
         2,
         {{kLast - 32, kLast}, {kLast, kLast + 1}}},
        {"both headers changed",
         [](std::vector<uint8_t>& d) {
             d[512 + 40] ^= 1;
             d[kLast * 512 + 40] ^= 1;
         },
         false,
         0,
         {}},
        {"primary array written over",
         [](std::vector<uint8_t>& d) { d[2 * 512 + 300] ^= 1; },
         true,
         2,
         {{1, 2}, {kLast - 32, kLast}, {kLast, kLast + 1}}},
        {"both arrays written over: the headers alone",
         [](std::vector<uint8_t>& d) {
             d[2 * 512 + 300] ^= 1;
             d[(kLast - 32) * 512 + 300] ^= 1;
         },
         true,
         0,
         {{1, 2}, {kLast, kLast + 1}}},
        {"bare signatures over old bytes",
         [](std::vector<uint8_t>& d) {
             std::fill(d.begin() + 512, d.end(), kOld);
             std::copy_n("EFI PART", 8, d.begin() + 512);
             std::copy_n("EFI PART", 8, d.begin() + kLast * 512);
         },
         false,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTarget disk = SfdiskGptDisk();
        c.damage(disk.Data());
        const TGuidPartitionTable found = FindGuidPartitionTable(disk, kSectors * 512);
        EXPECT_EQ(found.Found, c.found);
        EXPECT_EQ(found.Partitions, c.partitions);
        EXPECT_EQ(Pairs(found.Sectors), c.sectors);
    }

    // A disk image copied onto a larger card: the backup is where the image ended.
    MemoryTarget small = SfdiskGptDisk();
    MemoryTarget larger(2 * kSectors * 512, kOld);
    std::copy(small.Data().begin(), small.Data().end(), larger.Data().begin());
    const TGuidPartitionTable grown = FindGuidPartitionTable(larger, 2 * kSectors * 512);
    EXPECT_TRUE(grown.Found);
    EXPECT_EQ(Pairs(grown.Sectors), both);

    // A read that fails finds nothing there.
    MemoryTarget unreadable = SfdiskGptDisk();
    unreadable.FailReads({0, kSectors * 512});
    EXPECT_FALSE(FindGuidPartitionTable(unreadable, kSectors * 512).Found);
    EXPECT_FALSE(FindGuidPartitionTable(unreadable, kSectors * 512).Stopped);

    // A read that a stop signal ended (EINTR) ends the search: it is no "no table here",
    // and no other place is read.
    MemoryTarget stopped = SfdiskGptDisk();
    stopped.VanishAt(0, EINTR, true);
    const TGuidPartitionTable interrupted = FindGuidPartitionTable(stopped, kSectors * 512);
    EXPECT_TRUE(interrupted.Stopped);
    EXPECT_FALSE(interrupted.Found);
    EXPECT_EQ(stopped.ReadCalls(), 1);
}

// The zeros cover the table's sectors and nothing else; kept spans and the sectors of
// queued volumes stay; a protective entry keeps the table; no table, no zeros.
TEST(QueueGptWipe, ZerosTheTablesOwnSectorsOnly) {
    if (!HaveSfdisk())
        GTEST_SKIP() << "sfdisk (util-linux) is needed to make a real GUID partition table";
    MemoryTarget disk = SfdiskGptDisk();
    const std::vector<uint8_t> before = disk.Data();
    const TGuidPartitionTable found = FindGuidPartitionTable(disk, kSectors * 512);
    ASSERT_TRUE(found.Found);

    TMasterBootRecord table;
    LoadMbrTemplate(table);
    SetEntry(table, 0, Entry(0x0C, 2048, 1024));
    EXPECT_TRUE(RemovesGuidPartitionTable(found, table));
    TMasterBootRecord hybrid = table;
    SetEntry(hybrid, 3, Entry(0xEE, 1, kSectors - 1));
    EXPECT_FALSE(RemovesGuidPartitionTable(found, hybrid));
    EXPECT_FALSE(RemovesGuidPartitionTable(TGuidPartitionTable{}, table));

    TWriteQueue queue;
    QueueGptWipe(queue, found, {{10, 12}, {kLast - 5, kLast - 4}});
    ASSERT_TRUE(queue.FlushPendingWrites(disk, table).ok);
    for (int64_t sector = 0; sector < kSectors; ++sector) {
        const bool own = (sector >= 1 && sector < 34) || sector >= kLast - 32;
        const bool kept = sector == 10 || sector == 11 || sector == kLast - 5;
        const auto now = disk.Data().begin() + sector * 512;
        const auto was = before.begin() + sector * 512;
        if (own && !kept)
            EXPECT_TRUE(std::all_of(now, now + 512, [](uint8_t b) { return b == 0; }))
                << "sector " << sector << " of the table left";
        else
            EXPECT_TRUE(std::equal(now, now + 512, was)) << "sector " << sector << " changed";
    }
    EXPECT_FALSE(FindGuidPartitionTable(disk, kSectors * 512).Found);
}

// What a new table keeps: its partitions that were there before whole, and the sectors
// of the volumes it still holds; a volume of a partition no longer in it keeps nothing.
TEST(KeptSectors, OldPartitionsAndQueuedVolumesOfTheTable) {
    TMasterBootRecord before;
    LoadMbrTemplate(before);
    SetEntry(before, 1, Entry(0x83, 100, 50));
    SetEntry(before, 2, Entry(0x83, 300, 50));
    TMasterBootRecord table;
    LoadMbrTemplate(table);
    SetEntry(table, 0, Entry(0x83, 100, 50));  // kept, moved to another entry
    SetEntry(table, 1, Entry(0x06, 300, 50));  // the same place with another type: new
    SetEntry(table, 2, Entry(0x0C, 400, 60));

    TWriteQueue queue;
    const std::vector<uint8_t> bytes(700, 1);
    queue.AddPendingWrite(bytes.data(), 700, 300 * 512 + 100, TWriteOwner{300, 50, 0x06});
    queue.AddPendingWrite(bytes.data(), 512, 400 * 512, TWriteOwner{400, 60, 0x0B});  // gone
    queue.AddZeroFill(1024, 1000 * 512, std::nullopt);

    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {100, 150}, {300, 302}, {1000, 1002}};
    EXPECT_EQ(Pairs(KeptSectors(before, table, queue)), expected);
}

}  // namespace
}  // namespace drovask
