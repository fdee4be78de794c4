/*
 * Plans an empty FAT16 or FAT32 volume for a partition and queues the writes that create it.
 * PlanFatVolume picks the cluster size from the sector count, derives the FAT size from it and
 * returns a complete layout or a refusal. QueueBootArea runs that plan first and queues nothing on
 * a refusal; otherwise it builds the boot sectors from the layout and queues them, then both FATs,
 * then the cleared root directory. Sector numbers in a layout count from the partition's start and
 * become device byte offsets just before queuing.
 */
#include "partition/fat_volume.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "partition/boot_programs.h"

namespace drovask {

namespace {

// Drivers tell FAT16 from FAT32 by the cluster count, not by the type text, so a volume with one
// cluster too many or too few would be read with the wrong entry width.
constexpr uint32_t kFat16MinClusters = 4085;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MinClusters = 65525;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5 - 2;
constexpr uint8_t kMedia = 0xF8;

void Put16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Fixed-width text padded with spaces, without a terminating zero. Longer text is cut at the
// width, so the next field stays intact.
void PutText(uint8_t* p, const char* text, size_t width) {
    std::memset(p, ' ', width);
    std::memcpy(p, text, std::min(width, std::strlen(text)));
}

// Sectors per cluster by the partition's size in 512-byte sectors, after the tables that
// Microsoft publishes for FAT. FAT16 goes on past 2 GiB with 64 KiB clusters up to
// the largest count of clusters FAT16 holds; below the tables' first rows the cluster
// count decides.
uint32_t Fat16SectorsPerCluster(uint32_t sectors) {
    if (sectors <= 32680)
        return 2;
    if (sectors <= 262144)
        return 4;
    if (sectors <= 524288)
        return 8;
    if (sectors <= 1048576)
        return 16;
    if (sectors <= 2097152)
        return 32;
    if (sectors <= 4194304)
        return 64;
    return 128;
}
uint32_t Fat32SectorsPerCluster(uint32_t sectors) {
    if (sectors <= 532480)
        return 1;
    if (sectors <= 16777216)
        return 8;
    if (sectors <= 33554432)
        return 16;
    if (sectors <= 67108864)
        return 32;
    return 64;
}

// Whole clusters left after the reserved area, the root directory and all FATs; a remainder
// smaller than a cluster stays unused.
uint64_t ClustersFor(const TFatLayout& layout, uint64_t fatSectors) {
    const uint64_t used =
        uint64_t{layout.ReservedSectors} + layout.RootDirSectors + layout.NumberOfFats * fatSectors;
    // Without this the unsigned subtraction below would wrap to a huge count.
    if (used >= layout.TotalSectors)
        return 0;
    return (layout.TotalSectors - used) / layout.SectorsPerCluster;
}

// The FAT size: Microsoft's estimate, then grown until the FAT holds an entry for every
// cluster and the two reserved entries.
uint32_t FatSectorsFor(const TFatLayout& layout) {
    const uint64_t entryBytes = layout.Fat32 ? 4 : 2;
    const uint64_t body =
        uint64_t{layout.TotalSectors} - layout.ReservedSectors - layout.RootDirSectors;
    // One FAT sector holds 256 two-byte entries, so it serves 256 clusters, and each such group
    // also costs one sector in every FAT. A FAT32 entry is twice as wide, hence half the divisor.
    // FAT16 with 262144 sectors and 4 per cluster: 262111 / 1026 rounds up to 256 FAT sectors.
    uint64_t divisor = 256ull * layout.SectorsPerCluster + layout.NumberOfFats;
    if (layout.Fat32)
        divisor /= 2;
    uint64_t fatSectors = std::max<uint64_t>(1, (body + divisor - 1) / divisor);
    // A larger FAT also shrinks the data area, so the clusters are counted again at each step. In
    // the same example 65399 clusters need 130802 bytes and 256 sectors hold 131072, so nothing is
    // added.
    while ((ClustersFor(layout, fatSectors) + 2) * entryBytes > fatSectors * 512)
        ++fatSectors;
    return static_cast<uint32_t>(fatSectors);
}

void PutCommonBpb(uint8_t* boot, uint16_t sectorsPerTrack, uint16_t heads,
                  const TFatLayout& layout) {
    PutText(boot + 3, "MSDOS5.0", 8);
    Put16(boot + 11, 512);
    boot[13] = static_cast<uint8_t>(layout.SectorsPerCluster);
    Put16(boot + 14, layout.ReservedSectors);
    boot[16] = static_cast<uint8_t>(layout.NumberOfFats);
    Put16(boot + 17, layout.RootEntries);
    boot[21] = kMedia;
    Put16(boot + 24, sectorsPerTrack);
    Put16(boot + 26, heads);
    Put32(boot + 28, layout.HiddenSectors);
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

// The extended boot record fields at `at` (36 for FAT16, 64 for FAT32).
void PutExtendedFields(uint8_t* boot, size_t at, uint32_t serial, const char* type) {
    boot[at] = 0x80;  // drive number
    boot[at + 1] = 0;
    boot[at + 2] = 0x29;
    Put32(boot + at + 3, serial);
    PutText(boot + at + 7, "NO NAME", 11);
    PutText(boot + at + 18, type, 8);
}

// The first sector of a FAT: the media entry, the end-of-chain entry and, on FAT32, the
// root directory's cluster 2 as a chain of one cluster.
std::array<uint8_t, 512> FirstFatSector(const TFatLayout& layout) {
    std::array<uint8_t, 512> sector{};
    if (layout.Fat32) {
        // The low byte repeats the media byte of the boot sector, and the two must agree. The
        // FAT16 case below stores F8 FF FF FF.
        Put32(sector.data(), 0x0FFFFF00u | kMedia);
        Put32(sector.data() + 4, 0x0FFFFFFF);
        Put32(sector.data() + 8, 0x0FFFFFFF);
    } else {
        Put16(sector.data(), 0xFF00u | kMedia);
        Put16(sector.data() + 2, 0xFFFF);
    }
    return sector;
}

}  // namespace

uint32_t VolumeSerialFromTicks(uint64_t milliseconds) {
    return static_cast<uint32_t>(milliseconds) ^ 0xAA55AA55u;
}

uint32_t NewVolumeSerial() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return VolumeSerialFromTicks(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

bool IsFat16Type(uint8_t systemId) {
    return systemId == 0x06 || systemId == 0x0E;
}
bool IsFat32Type(uint8_t systemId) {
    return systemId == 0x0B || systemId == 0x0C;
}

TFatLayout PlanFatVolume(uint8_t systemId, uint32_t firstSector, uint32_t sectorCount) {
    TFatLayout layout;
    layout.HiddenSectors = firstSector;
    layout.TotalSectors = sectorCount;
    if (IsFat16Type(systemId)) {
        layout.Fat32 = false;
        layout.ReservedSectors = 1;
        layout.RootEntries = 512;
        layout.RootDirSectors = 512 * 32 / 512;
        layout.SectorsPerCluster = Fat16SectorsPerCluster(sectorCount);
    } else if (IsFat32Type(systemId)) {
        layout.Fat32 = true;
        layout.ReservedSectors = 32;
        layout.RootEntries = 0;
        layout.RootDirSectors = 0;
        layout.SectorsPerCluster = Fat32SectorsPerCluster(sectorCount);
    } else {
        layout.Refusal = TFatRefusal::UnsupportedType;
        return layout;
    }
    // Must come before FatSectorsFor, whose unsigned subtraction would wrap on a partition smaller
    // than its reserved and root areas. FAT16 gets past this from 36 sectors on.
    if (sectorCount <= layout.ReservedSectors + layout.RootDirSectors + 2) {
        layout.Refusal = TFatRefusal::TooFewClusters;
        return layout;
    }
    const uint32_t minimum = layout.Fat32 ? kFat32MinClusters : kFat16MinClusters;
    const uint32_t maximum = layout.Fat32 ? kFat32MaxClusters : kFat16MaxClusters;
    layout.FatSectors = FatSectorsFor(layout);
    uint64_t clusters = ClustersFor(layout, layout.FatSectors);
    // The tables' rows end at round sizes where the reserved area and FATs are not yet
    // taken off: a size at a row's end may need the next cluster size.
    while (clusters > maximum && layout.SectorsPerCluster < 128) {
        // The FAT size depends on the cluster size, so it is computed again too. FAT16 on 4194304
        // sectors: 64 per cluster gives 65527 clusters, three too many; 128 gives 32765, and the
        // FAT falls from 256 to 128 sectors.
        layout.SectorsPerCluster *= 2;
        layout.FatSectors = FatSectorsFor(layout);
        clusters = ClustersFor(layout, layout.FatSectors);
    }
    layout.ClusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX));
    if (clusters < minimum)
        layout.Refusal = TFatRefusal::TooFewClusters;
    else if (clusters > maximum)
        layout.Refusal = TFatRefusal::TooManyClusters;
    return layout;
}

void BuildFat16Boot(uint16_t sectorsPerTrack, uint16_t heads, const TFatLayout& layout,
                    uint32_t serial, TFat16Boot& boot) {
    boot.fill(0);
    // A short jump over the parameter fields: 2 + 3Ch = 62, where the boot program is copied
    // below.
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    PutCommonBpb(boot.data(), sectorsPerTrack, heads, layout);
    // The count goes into the 16-bit field when it fits and into the 32-bit one otherwise, with
    // the other left zero: 65535 is stored at 19, 65536 at 32.
    const bool small = layout.TotalSectors <= 65535;
    Put16(boot.data() + 19, small ? layout.TotalSectors : 0);
    Put16(boot.data() + 22, layout.FatSectors);
    Put32(boot.data() + 32, small ? 0 : layout.TotalSectors);
    PutExtendedFields(boot.data(), 36, serial, "FAT16");
    // 448 bytes reach from 62 to the signature at 510; a longer program would overwrite it.
    std::memcpy(boot.data() + 62, kFatBootProgram, std::min<size_t>(kFatBootProgramSize, 448));
}

void BuildFat32Boot(uint16_t sectorsPerTrack, uint16_t heads, const TFatLayout& layout,
                    uint32_t serial, TFat32BootArea& boot) {
    boot.fill(0);
    uint8_t* sector0 = boot.data();
    sector0[0] = 0xEB;
    sector0[1] = 0x58;
    sector0[2] = 0x90;
    PutCommonBpb(sector0, sectorsPerTrack, heads, layout);
    // Zero in the 16-bit total and FAT size sends a reader to the 32-bit fields, and the zero FAT
    // size at 22 marks the volume as FAT32.
    Put16(sector0 + 19, 0);
    Put16(sector0 + 22, 0);
    Put32(sector0 + 32, layout.TotalSectors);
    Put32(sector0 + 36, layout.FatSectors);
    Put16(sector0 + 40, 0);  // both FATs mirrored
    Put16(sector0 + 42, 0);  // version 0.0
    Put32(sector0 + 44, 2);  // root directory cluster
    Put16(sector0 + 48, 1);  // FSInfo sector
    Put16(sector0 + 50, 6);  // backup boot sector
    PutExtendedFields(sector0, 64, serial, "FAT32");
    std::memcpy(sector0 + 90, kFatBootProgram, std::min<size_t>(kFatBootProgramSize, 420));

    uint8_t* fsInfo = boot.data() + 512;
    std::memcpy(fsInfo, "RRaA", 4);
    std::memcpy(fsInfo + 484, "rrAa", 4);
    // Every cluster but the root directory's is free; the next free one follows it.
    Put32(fsInfo + 488, layout.ClusterCount - 1);
    Put32(fsInfo + 492, 3);
    fsInfo[510] = 0x55;
    fsInfo[511] = 0xAA;

    uint8_t* third = boot.data() + 1024;
    third[510] = 0x55;
    third[511] = 0xAA;
}

TFatRefusal QueueBootArea(TWriteQueue& queue, const TGeometry& geometry, uint8_t systemId,
                          uint32_t firstSector, uint32_t sectorCount) {
    const TFatLayout layout = PlanFatVolume(systemId, firstSector, sectorCount);
    if (layout.Refusal != TFatRefusal::None)
        return layout.Refusal;
    const TWriteOwner owner{firstSector, sectorCount, systemId};
    const uint16_t sectorsPerTrack = static_cast<uint16_t>(geometry.SectorsPerTrack);
    const uint16_t heads = static_cast<uint16_t>(geometry.TracksPerCylinder);
    const uint32_t serial = NewVolumeSerial();
    const auto at = [&](uint64_t sector) {
        return static_cast<int64_t>((uint64_t{firstSector} + sector) * 512);
    };

    if (layout.Fat32) {
        TFat32BootArea area;
        BuildFat32Boot(sectorsPerTrack, heads, layout, serial, area);
        queue.AddPendingWrite(area.data(), area.size(), at(0), owner);
        queue.AddPendingWrite(area.data(), area.size(), at(6), owner);
    } else {
        TFat16Boot boot;
        BuildFat16Boot(sectorsPerTrack, heads, layout, serial, boot);
        queue.AddPendingWrite(boot.data(), boot.size(), at(0), owner);
    }
    const std::array<uint8_t, 512> fatStart = FirstFatSector(layout);
    for (uint32_t fat = 0; fat < layout.NumberOfFats; ++fat) {
        const uint64_t fatSector = layout.FirstFatSector() + uint64_t{fat} * layout.FatSectors;
        queue.AddPendingWrite(fatStart.data(), fatStart.size(), at(fatSector), owner);
        // Zero entries mean free clusters. An accepted layout has at least 16 FAT sectors (4085
        // clusters and two reserved entries of 2 bytes each), so this length stays positive.
        queue.AddZeroFill((int64_t{layout.FatSectors} - 1) * 512, at(fatSector + 1), owner);
    }
    // FAT16: the fixed root directory; FAT32: cluster 2, the first of the data area.
    const uint32_t rootSectors = layout.Fat32 ? layout.SectorsPerCluster : layout.RootDirSectors;
    // Old bytes left here would show up as directory entries. On FAT32 RootDirSector is also the
    // start of cluster 2, since RootDirSectors is 0.
    queue.AddZeroFill(int64_t{rootSectors} * 512, at(layout.RootDirSector()), owner);
    return TFatRefusal::None;
}

}  // namespace drovask
