// Boot areas and layouts of new volumes, field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "partition/boot_programs.h"
#include "partition/fat_volume.h"

namespace drovask {
namespace {

constexpr TGeometry kCard{487, 255, 63, 512};

// Assembling the value from single bytes makes the result independent of the host's byte order and
// of the pointer's alignment, so odd offsets such as 11 and 19 can be read.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    // The upper half becomes unsigned 32-bit before the shift. A plain uint16_t would be promoted
    // to int, and a value such as 0xAA55 shifted by 16 would not fit there.
    return Get16(p) | (uint32_t{Get16(p + 2)} << 16);
}
std::string Text(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// 65,535 is the largest count that fits the 16-bit field. From 65,536 on that field is 0 and the
// 32-bit one holds the count, so exactly one of the two is in use.
TEST(Fat16Boot, TotalSectorsGoToThe16Or32BitField) {
    struct Case {
        uint32_t sectors;
        uint16_t total16;
        uint32_t total32;
    } const cases[] = {{65535, 65535, 0}, {65536, 0, 65536}, {16065, 16065, 0}};
    for (const Case& c : cases) {
        const TFatLayout layout = PlanFatVolume(0x06, 63, c.sectors);
        ASSERT_EQ(layout.Refusal, TFatRefusal::None) << c.sectors;
        TFat16Boot boot;
        // Sectors per track and heads are given different values, 16 and 64, so that a mix-up of
        // offsets 24 and 26 would show.
        BuildFat16Boot(16, 64, layout, 0x12345678, boot);
        EXPECT_EQ(Get16(&boot[19]), c.total16) << c.sectors;
        EXPECT_EQ(Get32(&boot[32]), c.total32) << c.sectors;
        EXPECT_EQ(Get16(&boot[24]), 16);
        EXPECT_EQ(Get16(&boot[26]), 64);
    }
}

TEST(Fat16Boot, KeptFieldsAndComputedLayout) {
    const TFatLayout layout = PlanFatVolume(0x0E, 63, 2097152 - 63);  // just under 1 GiB
    ASSERT_EQ(layout.Refusal, TFatRefusal::None);
    TFat16Boot boot;
    BuildFat16Boot(63, 255, layout, 0xCAFEF00D, boot);
    EXPECT_EQ(boot[0], 0xEB);
    // A short jump counts from the byte after its two: 2 + 0x3C = 62, which is where the boot
    // program is compared below. The jump and the program's offset must change together.
    EXPECT_EQ(boot[1], 0x3C);
    EXPECT_EQ(boot[2], 0x90);
    EXPECT_EQ(Text(&boot[3], 8), "MSDOS5.0");
    EXPECT_EQ(Get16(&boot[11]), 512);
    EXPECT_EQ(boot[13], 32);  // 16 KiB clusters up to 1 GiB
    EXPECT_EQ(Get16(&boot[14]), 1);
    EXPECT_EQ(boot[16], 2);
    EXPECT_EQ(Get16(&boot[17]), 512);
    EXPECT_EQ(boot[21], 0xF8);
    EXPECT_EQ(Get16(&boot[22]), layout.FatSectors);
    EXPECT_EQ(Get32(&boot[28]), 63u);  // hidden sectors: where the partition begins
    EXPECT_EQ(boot[36], 0x80);
    EXPECT_EQ(boot[38], 0x29);
    EXPECT_EQ(Get32(&boot[39]), 0xCAFEF00Du);
    EXPECT_EQ(Text(&boot[43], 11), "NO NAME    ");
    EXPECT_EQ(Text(&boot[54], 8), "FAT16   ");
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(std::memcmp(&boot[62], kFatBootProgram, kFatBootProgramSize), 0);
    // The FAT holds an entry for every cluster and the two reserved ones, and no more
    // sectors than that needs.
    EXPECT_GE(layout.FatSectors * 256u, layout.ClusterCount + 2);
    // A FAT16 entry takes 2 bytes, so a sector holds 256. With 256 sectors per FAT the data area
    // is 2,097,089 - 1 - 32 - 512 = 2,096,544 sectors, or 65,517 clusters of 32; with the two
    // reserved entries that makes 65,519, within the 65,536 that fit.
    EXPECT_LT((layout.FatSectors - 1) * 256u, layout.ClusterCount + 2 + 256);
    EXPECT_EQ(layout.FirstDataSector() + layout.ClusterCount * layout.SectorsPerCluster <=
                  layout.TotalSectors,
              true);
}

TEST(Fat32Boot, BootSectorFsInfoAndThirdSector) {
    const uint32_t sectors = 7823529;
    const TFatLayout layout = PlanFatVolume(0x0B, 63, sectors);
    ASSERT_EQ(layout.Refusal, TFatRefusal::None);
    TFat32BootArea area;
    BuildFat32Boot(63, 255, layout, 0x01020304, area);
    const uint8_t* boot = area.data();
    EXPECT_EQ(boot[0], 0xEB);
    // FAT32 has a longer parameter block, so the jump reaches further: 2 + 0x58 = 90, the
    // program's offset in this sector.
    EXPECT_EQ(boot[1], 0x58);
    EXPECT_EQ(Text(boot + 3, 8), "MSDOS5.0");
    EXPECT_EQ(boot[13], 8);  // 4 KiB clusters up to 8 GiB
    EXPECT_EQ(Get16(boot + 14), 32);
    // The 16-bit root entry count, total sectors and FAT size are 0 on FAT32; the 32-bit fields at
    // 32 and 36 and the root cluster at 44 take their place.
    EXPECT_EQ(Get16(boot + 17), 0);
    EXPECT_EQ(Get16(boot + 19), 0);
    EXPECT_EQ(Get16(boot + 22), 0);
    EXPECT_EQ(Get32(boot + 28), 63u);
    EXPECT_EQ(Get32(boot + 32), sectors);
    EXPECT_EQ(Get32(boot + 36), layout.FatSectors);
    EXPECT_EQ(Get32(boot + 44), 2u);
    // FSInfo is sector 1 of the volume, hence the offset of 512 below. The backup copy starts at
    // sector 6, the place where QueueBootArea queues its second write.
    EXPECT_EQ(Get16(boot + 48), 1);
    EXPECT_EQ(Get16(boot + 50), 6);
    EXPECT_EQ(boot[64], 0x80);
    EXPECT_EQ(boot[66], 0x29);
    EXPECT_EQ(Get32(boot + 67), 0x01020304u);
    EXPECT_EQ(Text(boot + 71, 11), "NO NAME    ");
    EXPECT_EQ(Text(boot + 82, 8), "FAT32   ");
    EXPECT_EQ(std::memcmp(boot + 90, kFatBootProgram, kFatBootProgramSize), 0);

    const uint8_t* fsInfo = area.data() + 512;
    EXPECT_EQ(Text(fsInfo, 4), "RRaA");
    EXPECT_EQ(Text(fsInfo + 484, 4), "rrAa");
    // The root directory already occupies cluster 2, so one cluster fewer is free and the search
    // for a free one starts at 3.
    EXPECT_EQ(Get32(fsInfo + 488), layout.ClusterCount - 1);
    EXPECT_EQ(Get32(fsInfo + 492), 3u);
    EXPECT_EQ(Get32(fsInfo + 508), 0xAA550000u);
    const uint8_t* third = area.data() + 1024;
    for (int i = 0; i < 510; ++i)
        ASSERT_EQ(third[i], 0) << i;
    EXPECT_EQ(third[510], 0x55);
    EXPECT_EQ(third[511], 0xAA);
}

TEST(FatLayout, ClusterSizeByPartitionSizeAndRefusals) {
    // The cluster count decides a refusal. 8,000 sectors in clusters of 2 give fewer than 4,000
    // clusters, below the 4,085 that FAT16 needs; 8,454,144 sectors in clusters of 128 still give
    // about 66,040, too many for FAT16.
    struct Case {
        uint8_t type;
        uint32_t sectors;
        uint32_t sectorsPerCluster;
        TFatRefusal refusal;
    } const cases[] = {
        {0x06, 32768, 4, TFatRefusal::None},  // 16 MiB
        {0x06, 16065, 2, TFatRefusal::None},  // one cylinder
        {0x06, 4000000, 64, TFatRefusal::None},
        {0x06, 4194304, 128, TFatRefusal::None},  // 2 GiB: 64 sectors give 65,527
        {0x06, 7823529, 128, TFatRefusal::None},  // 3.7 GiB with 64 KiB clusters
        {0x06, 8388608 + 65536, 128, TFatRefusal::TooManyClusters},
        {0x06, 8000, 2, TFatRefusal::TooFewClusters},
        {0x0B, 131072, 1, TFatRefusal::None},     // 64 MiB
        {0x0C, 67108864, 32, TFatRefusal::None},  // 32 GiB
        {0x0C, 67108865, 64, TFatRefusal::None},
        {0x0B, 60000, 1, TFatRefusal::TooFewClusters},  // below 65,525 clusters
        {0x07, 1000000, 0, TFatRefusal::UnsupportedType},
    };
    for (const Case& c : cases) {
        const TFatLayout layout = PlanFatVolume(c.type, 63, c.sectors);
        EXPECT_EQ(layout.Refusal, c.refusal) << int(c.type) << " " << c.sectors;
        // Too many or too few clusters are found with a cluster size already chosen, so the layout
        // still reports it. An unsupported type is left out of this check.
        if (c.refusal != TFatRefusal::UnsupportedType) {
            EXPECT_EQ(layout.SectorsPerCluster, c.sectorsPerCluster) << c.sectors;
        }
    }
}

TEST(QueueBootArea, Fat32AreaAndBackupAtTheirOffsetsThenFatsAndRoot) {
    TWriteQueue queue;
    ASSERT_EQ(QueueBootArea(queue, kCard, 0x0B, 63, 7823529), TFatRefusal::None);
    const TFatLayout layout = PlanFatVolume(0x0B, 63, 7823529);
    const auto& items = queue.Items();
    ASSERT_EQ(items.size(), 7u);
    // Offsets count in bytes from the start of the disk: 63 * 512 = 32,256 for the boot area and
    // (63 + 6) * 512 = 35,328 for its backup. Each copy is three sectors, 1,536 bytes.
    EXPECT_EQ(items[0].Offset, 32256);
    EXPECT_EQ(items[0].Data.size(), 1536u);
    EXPECT_EQ(items[1].Offset, 35328);
    EXPECT_EQ(items[1].Data, items[0].Data);  // the same serial in both copies
    const int64_t fat1 = (63 + 32) * 512LL;
    const int64_t fat2 = fat1 + layout.FatSectors * 512LL;
    EXPECT_EQ(items[2].Offset, fat1);
    EXPECT_EQ(Get32(items[2].Data.data()), 0x0FFFFFF8u);
    EXPECT_EQ(Get32(items[2].Data.data() + 4), 0x0FFFFFFFu);
    EXPECT_EQ(Get32(items[2].Data.data() + 8), 0x0FFFFFFFu);  // root directory: one cluster
    EXPECT_EQ(items[3].Offset, fat1 + 512);
    // Only the first sector of a FAT has entries in use. The rest is queued as a run of zeros,
    // which marks those clusters free whatever the disk held before.
    EXPECT_EQ(items[3].ZeroBytes, (layout.FatSectors - 1) * 512LL);
    EXPECT_EQ(items[4].Offset, fat2);
    EXPECT_EQ(items[6].Offset, fat2 + layout.FatSectors * 512LL);
    // The root directory is one cluster, here 8 sectors, and directly follows the second FAT.
    EXPECT_EQ(items[6].ZeroBytes, 8 * 512);
    for (const TPendingWrite& item : items)
        EXPECT_EQ(item.Owner, (TWriteOwner{63, 7823529, 0x0B}));
}

TEST(QueueBootArea, Fat16AreaFatsAndRootDirectory) {
    TWriteQueue queue;
    ASSERT_EQ(QueueBootArea(queue, kCard, 0x06, 63, 1000000), TFatRefusal::None);
    const auto& items = queue.Items();
    // One item fewer than FAT32, as there is no backup boot area: the boot sector, two items for
    // each FAT, then the root directory.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].Offset, 63 * 512);
    EXPECT_EQ(items[0].Data.size(), 512u);
    EXPECT_EQ(Get16(items[1].Data.data()), 0xFFF8);
    EXPECT_EQ(Get16(items[1].Data.data() + 2), 0xFFFF);
    // The fixed root directory has 512 entries of 32 bytes, which is 16,384 bytes or 32 sectors.
    EXPECT_EQ(items[5].ZeroBytes, 32 * 512);
}

TEST(QueueBootArea, TypesWithoutVolumeAndSizesThatDoNotFitQueueNothing) {
    // All four refused calls share this queue, so the single check at the end covers each of them.
    TWriteQueue queue;
    EXPECT_EQ(QueueBootArea(queue, kCard, 0x07, 63, 1000000), TFatRefusal::UnsupportedType);
    EXPECT_EQ(QueueBootArea(queue, kCard, 0x00, 63, 1000000), TFatRefusal::UnsupportedType);
    EXPECT_EQ(QueueBootArea(queue, kCard, 0x06, 63, 9000000), TFatRefusal::TooManyClusters);
    EXPECT_EQ(QueueBootArea(queue, kCard, 0x0C, 63, 50000), TFatRefusal::TooFewClusters);
    EXPECT_TRUE(queue.Empty());
}

TEST(VolumeSerial, TicksXorAA55AA55CutTo32Bits) {
    EXPECT_EQ(VolumeSerialFromTicks(0), 0xAA55AA55u);
    // Bit 32 of the tick count is cut off and bit 0 flips the lowest bit of the constant: 0x55 xor
    // 0x01 is 0x54.
    EXPECT_EQ(VolumeSerialFromTicks(0x1'0000'0001ull), 0xAA55AA54u);
    EXPECT_EQ(VolumeSerialFromTicks(12345), VolumeSerialFromTicks(12345));
}

}  // namespace
}  // namespace drovask
