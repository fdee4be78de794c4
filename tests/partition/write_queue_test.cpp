// The queue of writes: copies taken when queued, order kept, failures reported and
// volumes of partitions that left the table not written.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "partition/fat_volume.h"
#include "partition/partition_table.h"
#include "partition/write_queue.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::ByteRange;
using testing::MemoryTarget;

// Builds a table whose entry agrees with the owner in all three values that tie a queued write to
// its partition: type, first sector and sector count.
TMasterBootRecord TableWith(const TWriteOwner& owner) {
    TMasterBootRecord table;
    LoadMbrTemplate(table);
    TPartitionEntry entry;
    entry.SystemID = owner.SystemID;
    entry.FirstSector = owner.FirstSector;
    entry.SectorCount = owner.SectorCount;
    SetEntry(table, 1, entry);
    return table;
}

TEST(WriteQueue, CopiesAtQueueTimeAndWritesInOrder) {
    MemoryTarget target(64 * 1024, 0xEE);
    TWriteQueue queue;
    std::vector<uint8_t> data(512, 0x11);
    queue.AddPendingWrite(data.data(), 512, 4096);
    // The new contents have the same length, so the vector keeps its buffer. A queue that kept the
    // pointer instead of a copy would write 0x22 at 4096.
    data.assign(512, 0x22);  // later changes of the source stay out of the queue
    queue.AddPendingWrite(data.data(), 512, 4096 + 256);  // overlaps: the later one wins there
    // Length comes first and offset second: 1000 zero bytes from 8192 to 9191. Without an owner
    // the item does not depend on the table given at the flush.
    queue.AddZeroFill(1000, 8192, std::nullopt);
    queue.AddPendingWrite(data.data(), 0, 0);  // nothing to carry: nothing queued
    ASSERT_EQ(queue.Items().size(), 3u);

    // An empty table is enough here, since none of the three items names a partition.
    const TFlushReport report = queue.FlushPendingWrites(target, TMasterBootRecord{});
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.written, 3);
    EXPECT_TRUE(queue.Empty());
    const std::vector<uint8_t>& bytes = target.Data();
    EXPECT_EQ(bytes[4095], 0xEE);
    // The first write covers 4096 to 4607 and the second 4352 to 4863, so 0x11 survives in the
    // first 256 bytes alone. The bytes just outside each range must keep the fill value 0xEE.
    EXPECT_EQ(bytes[4096], 0x11);
    EXPECT_EQ(bytes[4096 + 255], 0x11);
    EXPECT_EQ(bytes[4096 + 256], 0x22);
    EXPECT_EQ(bytes[4096 + 767], 0x22);
    EXPECT_EQ(bytes[4096 + 768], 0xEE);
    EXPECT_EQ(bytes[8191], 0xEE);
    EXPECT_EQ(bytes[8192], 0x00);
    EXPECT_EQ(bytes[8192 + 999], 0x00);
    EXPECT_EQ(bytes[8192 + 1000], 0xEE);
}

TEST(WriteQueue, VolumeOfAPartitionNoLongerInTheTableIsDropped) {
    MemoryTarget target(8 << 20, 0xEE);
    TWriteQueue queue;
    // Both have the same size and type, so the start sector is what tells them apart.
    const TWriteOwner kept{2048, 4096, 0x06};
    const TWriteOwner gone{8192, 4096, 0x06};
    const std::vector<uint8_t> one(512, 0x01), two(512, 0x02);
    queue.AddPendingWrite(one.data(), 512, 2048 * 512, kept);
    queue.AddPendingWrite(two.data(), 512, 8192 * 512, gone);
    queue.AddZeroFill(512, 8193 * 512, gone);
    // Same start but another size or type: not the partition it was built for.
    queue.AddPendingWrite(two.data(), 512, 2049 * 512, TWriteOwner{2048, 4097, 0x06});
    queue.AddPendingWrite(two.data(), 512, 2050 * 512, TWriteOwner{2048, 4096, 0x0B});
    TMasterBootRecord table = TableWith(kept);
    // The table's own sector is queued without an owner, so it is written whatever the entries
    // say.
    queue.AddPendingWrite(table.Bytes.data(), 512, 0);

    const TFlushReport report = queue.FlushPendingWrites(target, table);
    EXPECT_TRUE(report.ok);
    // Six items were queued. The volume of the kept partition and the table sector are written;
    // two items of the missing partition and two with a wrong size or type are dropped. Dropping
    // is no failure, so the report stays ok.
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.dropped, 4);
    EXPECT_EQ(target.Data()[2048 * 512], 0x01);
    for (int64_t sector : {8192, 8193, 2049, 2050})
        EXPECT_EQ(target.Data()[sector * 512], 0xEE) << sector;
    // The first signature byte of the table sector, proof that the write to offset 0 arrived.
    EXPECT_EQ(target.Data()[510], 0x55);
}

TEST(WriteQueue, FailedWriteIsReportedAndNothingAfterItIsWritten) {
    MemoryTarget target(1 << 20, 0xEE);
    // The zero fill below runs from 6144 to 10239, so it begins on good bytes and meets the bad
    // offset 8192 on the way.
    target.FailWrites(ByteRange{8192, 8704});
    TWriteQueue queue;
    const std::vector<uint8_t> data(512, 0x33);
    queue.AddPendingWrite(data.data(), 512, 4096);
    queue.AddZeroFill(4096, 6144, std::nullopt);  // crosses the bad range
    queue.AddPendingWrite(data.data(), 512, 0);

    const TFlushReport report = queue.FlushPendingWrites(target, TMasterBootRecord{});
    EXPECT_FALSE(report.ok);
    // The report names the whole queued item, not the place inside it where the device refused:
    // offset 6144 and length 4096, although the bad range starts at 8192.
    EXPECT_EQ(report.failedOffset, 6144);
    EXPECT_EQ(report.failedLength, 4096);
    EXPECT_EQ(report.error, EIO);
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.notAttempted, 1);
    EXPECT_EQ(target.Data()[4096], 0x33);
    EXPECT_EQ(target.Data()[0], 0xEE);  // the table after it stays unwritten
    // The queue is emptied after a failure as well, so a caller that wants another attempt has to
    // queue the writes again.
    EXPECT_TRUE(queue.Empty());
}

TEST(WriteQueue, ClearDropsEverythingUnwritten) {
    MemoryTarget target(4096, 0xEE);
    TWriteQueue queue;
    const std::vector<uint8_t> data(512, 0x44);
    queue.AddPendingWrite(data.data(), 512, 0);
    queue.ClearPendingWrites();
    EXPECT_TRUE(queue.Empty());
    // A flush of an empty queue is allowed and does not touch the target at all, as the call count
    // shows.
    EXPECT_EQ(queue.FlushPendingWrites(target, TMasterBootRecord{}).written, 0);
    EXPECT_EQ(target.WriteCalls(), 0);
}

}  // namespace
}  // namespace drovask

namespace drovask {
namespace {

// New on entry 2, Delete of it, then the table is written: the partition's volume is not.
TEST(WriteQueue, DeletedPartitionsVolumeIsNotWrittenWhereItWouldHaveBegun) {
    // 64 MiB are 131072 sectors, a little more than the 8 cylinders of the geometry (128520
    // sectors).
    constexpr int64_t kSize = 64 << 20;
    MemoryTarget target(kSize, 0xEE);
    TPartitionTable table(TGeometry{8, 255, 63, 512}, kSize);
    LoadMbrTemplate(table.sector);
    TWriteQueue queue;
    const TMakeEntryResult made = table.MakeEntry(table.LargestSize(), 0x0B);
    ASSERT_TRUE(made.Made());
    SetEntry(table.sector, 2, made.entry);
    // Start, size and type come from the entry just stored, because the flush compares these with
    // the table to decide whether the boot area still belongs to a partition.
    ASSERT_EQ(QueueBootArea(queue, table.Geometry(), 0x0B, made.entry.FirstSector,
                            made.entry.SectorCount),
              TFatRefusal::None);
    // The delete changes the table but leaves the queue alone. The boot area's items are still
    // waiting when the flush begins and are dropped there, all seven of them.
    table.DeletePartition(2);
    queue.AddPendingWrite(table.sector.Bytes.data(), 512, 0);

    const TFlushReport report = queue.FlushPendingWrites(target, table.sector);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.dropped, 7);
    // The partition would have begun at 63 * 512 = 32256, well inside the range searched. The
    // search starts at 512 because the table sector before it is written.
    for (int64_t offset = 512; offset < 4 << 20; ++offset)
        ASSERT_EQ(target.Data()[offset], 0xEE) << offset;
    EXPECT_EQ(target.Data()[510], 0x55);
}

}  // namespace
}  // namespace drovask
