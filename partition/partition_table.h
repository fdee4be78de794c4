#pragma once
// A table being edited: the sector, the geometry and size of its device, and where the
// next new partition may begin (NextFree). Positions are cylinder, head and sector over
// the geometry; sector numbers count 512-byte sectors.
#include <cstdint>
#include <optional>

#include "partition/mbr.h"

namespace drovask {

// An MBR entry holds 32-bit sector numbers: nothing beyond the first 2^32 sectors
// (2 TiB) can be reached through it.
constexpr uint64_t kMbrAddressableSectors = uint64_t{1} << 32;

// Where new partitions begin and how their size is rounded.
enum class TPartitionLayout {
    Cylinders,  // on a track boundary (sector 63 first), in whole cylinders
    Aligned1M,  // on a 1 MiB boundary (sector 2048 first), in whole MiB: suits flash erase blocks
};

constexpr uint32_t kAlignSectors = 2048;  // 1 MiB of 512-byte sectors

// Why MakeEntry made no entry.
enum class TMakeEntryRefusal {
    None,
    BelowOneCylinder,  // the size is less than one cylinder or 1 MiB (or leaves no sector)
    AboveFreeSpace,    // the size is more than the free space
};

struct TMakeEntryResult {
    TPartitionEntry entry;
    TMakeEntryRefusal refusal = TMakeEntryRefusal::None;
    bool Made() const { return refusal == TMakeEntryRefusal::None; }
};

class TPartitionTable {
  public:
    // geometry: H 1..255 and S 1..63 (the packed fields hold no more), B 512.
    TPartitionTable(const TGeometry& geometry, int64_t deviceSize);

    TMasterBootRecord sector;

    const TGeometry& Geometry() const { return m_geometry; }
    int64_t DeviceSize() const { return m_deviceSize; }

    // Whether the device has more sectors than an entry can reach.
    bool Capped() const;
    // The device size as far as an entry reaches: at most 2^32 sectors.
    int64_t AddressableBytes() const;

    const TChsAddress& NextFree() const { return m_nextFree; }
    void SetNextFree(const TChsAddress& position) { m_nextFree = position; }
    // Cylinder 0, head 0, sector S: the first partition begins on the next track.
    void ResetNextFree();

    // One sector forward over the geometry.
    void AdvanceChs(TChsAddress& position) const;
    uint64_t ChsToLba(const TChsAddress& position) const;
    TChsAddress LbaToChs(uint64_t lba) const;
    // Moves NextFree behind a non-empty entry that ends after it.
    void UpdateNextFree(const TPartitionEntry& entry);
    // UpdateNextFree for every non-empty entry of the sector, in table order.
    void UpdateNextFreeFromSector();
    // Bytes from NextFree to the end of what an entry can reach.
    int64_t FreeBytes() const;
    // H x S x B: a new partition needs more free space than this.
    int64_t CylinderBytes() const;
    // Whether a partition of the layout fits behind NextFree: its largest size makes one.
    bool HasRoomForPartition(TPartitionLayout layout = TPartitionLayout::Cylinders) const;
    // The largest size MakeEntry accepts now: the free space in whole 512-byte units.
    int64_t LargestSize() const;
    // The smallest size that makes a partition of the layout now, 0 when none fits: one
    // cylinder, or two where the next partition begins on a cylinder's last track; 1 MiB.
    int64_t SmallestSize(TPartitionLayout layout = TPartitionLayout::Cylinders) const;

    // The entry MakeEntry would make, without moving NextFree.
    TMakeEntryResult PlanEntry(int64_t sizeBytes, uint8_t systemId,
                               TPartitionLayout layout = TPartitionLayout::Cylinders) const;
    // A new entry from NextFree (which moves to its start), as large as sizeBytes allows:
    // whole cylinders from the next track boundary, or whole MiB from the next 1 MiB
    // boundary. The packed CHS fields saturate at cylinder 1023, head H - 1, sector S
    // where the position lies beyond them.
    TMakeEntryResult MakeEntry(int64_t sizeBytes, uint8_t systemId,
                               TPartitionLayout layout = TPartitionLayout::Cylinders);

    // DeleteEntry, and NextFree back to its start when no entry is left.
    void DeletePartition(int index);

    // The packed fields of a position, saturated beyond cylinder 1023.
    void PackChs(const TChsAddress& position, uint8_t& head, uint16_t& sectorCylinder) const;

  private:
    TGeometry m_geometry;
    int64_t m_deviceSize;
    TChsAddress m_nextFree;
};

}  // namespace drovask
