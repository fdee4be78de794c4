/*
 * Plans new partitions behind a single moving position, m_nextFree, which stands for all the free
 * space; gaps between entries are not searched. PlanEntry does the arithmetic in sector numbers
 * and converts to cylinder, head and sector for the packed fields, while MakeEntry,
 * HasRoomForPartition and SmallestSize all rely on it and so agree on what fits. Making an entry
 * does not write it to the sector: the caller stores it and then moves the position with
 * UpdateNextFree.
 */
#include "partition/partition_table.h"

#include <algorithm>

namespace drovask {

TPartitionTable::TPartitionTable(const TGeometry& geometry, int64_t deviceSize)
    : m_geometry(geometry), m_deviceSize(deviceSize) {
    ResetNextFree();
}

// A device of exactly 2^32 sectors is still fully reachable and not capped.
bool TPartitionTable::Capped() const {
    return m_deviceSize > 0 && static_cast<uint64_t>(m_deviceSize) / 512 > kMbrAddressableSectors;
}

int64_t TPartitionTable::AddressableBytes() const {
    const int64_t limit = static_cast<int64_t>(kMbrAddressableSectors * 512);
    return std::min(m_deviceSize, limit);
}

void TPartitionTable::ResetNextFree() {
    // With 63 sectors per track this is sector number 62, so a partition by cylinders begins at
    // 63.
    m_nextFree = TChsAddress{0, 0, m_geometry.SectorsPerTrack};
}

void TPartitionTable::AdvanceChs(TChsAddress& position) const {
    if (position.Sector < m_geometry.SectorsPerTrack) {
        ++position.Sector;
    } else if (position.Head + 1u < m_geometry.TracksPerCylinder) {
        ++position.Head;
        position.Sector = 1;
    } else {
        ++position.Cylinder;
        position.Head = 0;
        position.Sector = 1;
    }
}

// The inverse of LbaToChs. On 255 x 63, cylinder 1, head 0, sector 1 gives (1 * 255 + 0) * 63 + 0
// = 16065; the 1 is taken off because sectors count from 1.
uint64_t TPartitionTable::ChsToLba(const TChsAddress& position) const {
    return (uint64_t{position.Cylinder} * m_geometry.TracksPerCylinder + position.Head) *
               m_geometry.SectorsPerTrack +
           (uint64_t{position.Sector} - 1);
}

TChsAddress TPartitionTable::LbaToChs(uint64_t lba) const {
    const uint64_t h = m_geometry.TracksPerCylinder;
    const uint64_t s = m_geometry.SectorsPerTrack;
    TChsAddress position;
    position.Cylinder = static_cast<uint32_t>(lba / (h * s));
    position.Head = static_cast<uint8_t>((lba / s) % h);
    position.Sector = static_cast<uint32_t>(lba % s + 1);
    return position;
}

// Only moves forward, so the order of the entries does not matter.
void TPartitionTable::UpdateNextFree(const TPartitionEntry& entry) {
    const uint64_t end = uint64_t{entry.FirstSector} + entry.SectorCount;
    if (end >= ChsToLba(m_nextFree))
        m_nextFree = LbaToChs(end);
}

// Starts from the current position; after an entry was removed, only a ResetNextFree beforehand
// lets the result move back.
void TPartitionTable::UpdateNextFreeFromSector() {
    for (int i = 0; i < kPartitionEntries; ++i) {
        const TPartitionEntry entry = sector.Entry(i);
        if (!entry.Empty())
            UpdateNextFree(entry);
    }
}

// Negative when NextFree lies beyond the reachable end; LargestSize turns that into 0.
int64_t TPartitionTable::FreeBytes() const {
    return AddressableBytes() -
           static_cast<int64_t>(ChsToLba(m_nextFree)) * m_geometry.BytesPerSector;
}

int64_t TPartitionTable::CylinderBytes() const {
    return int64_t{m_geometry.TracksPerCylinder} * m_geometry.SectorsPerTrack *
           m_geometry.BytesPerSector;
}

int64_t TPartitionTable::LargestSize() const {
    const int64_t free = FreeBytes();
    return free > 0 ? free / 512 * 512 : 0;
}

// While any entry is left NextFree stays put, so the space of the deleted one is not offered
// again.
void TPartitionTable::DeletePartition(int index) {
    DeleteEntry(sector, index);
    for (int i = 0; i < kPartitionEntries; ++i)
        if (!sector.Entry(i).Empty())
            return;
    ResetNextFree();
}

void TPartitionTable::PackChs(const TChsAddress& position, uint8_t& head,
                              uint16_t& sectorCylinder) const {
    if (position.Cylinder > 1023) {
        head = static_cast<uint8_t>(m_geometry.TracksPerCylinder - 1);
        sectorCylinder = TPartitionEntry::Pack(1023, m_geometry.SectorsPerTrack);
        return;
    }
    head = position.Head;
    sectorCylinder = TPartitionEntry::Pack(position.Cylinder, position.Sector);
}

bool TPartitionTable::HasRoomForPartition(TPartitionLayout layout) const {
    return PlanEntry(LargestSize(), 0x0C, layout).Made();
}

int64_t TPartitionTable::SmallestSize(TPartitionLayout layout) const {
    const int64_t step =
        layout == TPartitionLayout::Aligned1M ? int64_t{kAlignSectors} * 512 : CylinderBytes();
    // Two steps are enough: one cylinder yields nothing only from a cylinder's last track, and a
    // second one then supplies the sectors. A zero step skips the loop.
    for (int64_t size = step; step > 0 && size <= 2 * step; size += step)
        if (PlanEntry(size, 0x0C, layout).Made())
            return size;
    return 0;
}

TMakeEntryResult TPartitionTable::PlanEntry(int64_t sizeBytes, uint8_t systemId,
                                            TPartitionLayout layout) const {
    TMakeEntryResult result;
    const int64_t cylinderBytes = CylinderBytes();
    const int64_t unitBytes =
        layout == TPartitionLayout::Aligned1M ? int64_t{kAlignSectors} * 512 : cylinderBytes;
    // Also keeps a zero cylinder size away from the division below.
    if (unitBytes <= 0 || sizeBytes < unitBytes) {
        result.refusal = TMakeEntryRefusal::BelowOneCylinder;
        return result;
    }
    if (sizeBytes > FreeBytes()) {
        result.refusal = TMakeEntryRefusal::AboveFreeSpace;
        return result;
    }
    uint64_t first = 0;
    uint64_t end = 0;
    if (layout == TPartitionLayout::Aligned1M) {
        const uint64_t next = ChsToLba(m_nextFree);
        // Rounds up to a multiple of 2048: 62 becomes 2048, and 2049 becomes 4096. The lower bound
        // keeps a NextFree of 0 from placing the partition over the table itself.
        first = std::max<uint64_t>((next + kAlignSectors - 1) / kAlignSectors * kAlignSectors,
                                   kAlignSectors);
        const uint64_t reachable = static_cast<uint64_t>(AddressableBytes()) / 512;
        // The size in whole MiB, as much of it as fits behind the aligned start.
        const uint64_t room = reachable > first ? (reachable - first) / kAlignSectors : 0;
        const uint64_t units = std::min<uint64_t>(sizeBytes / unitBytes, room);
        end = first + units * kAlignSectors;
    } else {
        // Goes to the next track unless already at the start of one.
        TChsAddress start = m_nextFree;
        while (start.Sector != 1)
            AdvanceChs(start);
        const uint64_t h = m_geometry.TracksPerCylinder;
        const uint64_t s = m_geometry.SectorsPerTrack;
        first = (uint64_t{start.Cylinder} * h + start.Head) * s;
        // The start's own cylinder counts as the first, and the end is the start of the last
        // cylinder's last track. On 255 x 63, one cylinder from sector 63 ends at 254 * 63 =
        // 16002, which gives 15939 sectors.
        const uint64_t endCylinder =
            uint64_t{start.Cylinder} + static_cast<uint64_t>(sizeBytes / cylinderBytes) - 1;
        end = (endCylinder * h + (h - 1)) * s;
    }
    // A start on the last head of a cylinder with a size of one cylinder leaves nothing.
    if (end <= first) {
        result.refusal = TMakeEntryRefusal::BelowOneCylinder;
        return result;
    }

    TPartitionEntry& entry = result.entry;
    entry.BootFlag = 0x00;
    PackChs(LbaToChs(first), entry.StartHead, entry.StartSectorCylinder);
    entry.SystemID = systemId;
    // The end fields name the partition's last sector, so that they agree with its count.
    PackChs(LbaToChs(end - 1), entry.EndHead, entry.EndSectorCylinder);
    entry.FirstSector = static_cast<uint32_t>(first);
    entry.SectorCount = static_cast<uint32_t>(end - first);
    return result;
}

// NextFree moves to the start of the new entry, not behind it, and stays where it was on a
// refusal.
TMakeEntryResult TPartitionTable::MakeEntry(int64_t sizeBytes, uint8_t systemId,
                                            TPartitionLayout layout) {
    const TMakeEntryResult result = PlanEntry(sizeBytes, systemId, layout);
    if (result.Made())
        m_nextFree = LbaToChs(result.entry.FirstSector);
    return result;
}

}  // namespace drovask
