#pragma once
// Empty FAT16 and FAT32 volumes for new partitions: the boot area from the built-in
// templates, and the layout that makes it a valid file system (cluster size by the
// partition's size, FAT size from the cluster count, FATs with their first entries, a
// cleared root directory, FSInfo with the true free count).
#include <array>
#include <cstdint>

#include "partition/mbr.h"
#include "partition/write_queue.h"

namespace drovask {

// The volume serial of a new volume: the monotonic clock's milliseconds cut to 32 bits,
// XOR AA55AA55h.
uint32_t NewVolumeSerial();
uint32_t VolumeSerialFromTicks(uint64_t milliseconds);

bool IsFat16Type(uint8_t systemId);  // 06h, 0Eh
bool IsFat32Type(uint8_t systemId);  // 0Bh, 0Ch

enum class TFatRefusal {
    None,
    UnsupportedType,  // the type has no volume here
    TooFewClusters,   // FAT16 below 4,085 clusters, FAT32 below 65,525
    TooManyClusters,  // FAT16 above 65,524 clusters even with 64 KiB clusters
};

struct TFatLayout {
    bool Fat32 = false;
    uint32_t HiddenSectors = 0;  // the partition's first sector
    uint32_t TotalSectors = 0;
    uint32_t SectorsPerCluster = 0;
    uint32_t ReservedSectors = 0;
    uint32_t NumberOfFats = 2;
    uint32_t RootEntries = 0;     // FAT16: 512; FAT32: 0
    uint32_t RootDirSectors = 0;  // FAT16: 32
    uint32_t FatSectors = 0;
    uint32_t ClusterCount = 0;
    TFatRefusal Refusal = TFatRefusal::None;

    uint32_t FirstFatSector() const { return ReservedSectors; }
    uint32_t RootDirSector() const { return ReservedSectors + NumberOfFats * FatSectors; }
    uint32_t FirstDataSector() const { return RootDirSector() + RootDirSectors; }
};

// The layout of an empty volume of the type over sectorCount sectors from firstSector.
// Refusal tells why none fits.
TFatLayout PlanFatVolume(uint8_t systemId, uint32_t firstSector, uint32_t sectorCount);

using TFat16Boot = std::array<uint8_t, 512>;
using TFat32BootArea = std::array<uint8_t, 1536>;  // boot sector, FSInfo, third sector

// The template's boot sector with this volume's values.
void BuildFat16Boot(uint16_t sectorsPerTrack, uint16_t heads, const TFatLayout& layout,
                    uint32_t serial, TFat16Boot& boot);
void BuildFat32Boot(uint16_t sectorsPerTrack, uint16_t heads, const TFatLayout& layout,
                    uint32_t serial, TFat32BootArea& boot);

// Queues the whole empty volume of a new partition (boot area; FAT32: and its backup at
// six sectors on; both FATs; the root directory), every item owned by the partition.
// Queues nothing and gives the refusal when the type or size has no volume.
TFatRefusal QueueBootArea(TWriteQueue& queue, const TGeometry& geometry, uint8_t systemId,
                          uint32_t firstSector, uint32_t sectorCount);

}  // namespace drovask
