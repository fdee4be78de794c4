/*
 * Reads, checks and edits the 512 bytes of sector 0 in place. Small helpers turn fields into
 * little-endian bytes and back, so the host's byte order does not matter. The checks build on
 * single entries: EntryFitsDevice and Overlap feed FindMbrFaults, and ValidateMBR weighs that
 * result against IsVolumeBootSector to tell a partition table from a bare volume. The edits write
 * straight into the record and do not judge what they store, so a caller that wants a verdict
 * validates afterwards.
 */
#include "partition/mbr.h"

#include <algorithm>
#include <random>

#include "partition/boot_programs.h"
#include "platform/system_random.h"

namespace drovask {

namespace {

// The boot program must end before this offset; LoadMbrTemplate cuts its copy at the same 440
// bytes.
constexpr int kDiskSignatureOffset = 440;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Does not check the index, so callers must. Entry 3 starts at 446 + 3 * 16 = 494 and ends at 510,
// right before the 55h AAh signature.
uint8_t* EntryBytes(TMasterBootRecord& sector, int index) {
    return sector.Bytes.data() + kPartitionTableOffset + index * kPartitionEntryBytes;
}

bool ValidIndex(int index) {
    return index >= 0 && index < kPartitionEntries;
}

}  // namespace

TPartitionEntry TPartitionEntry::FromBytes(const uint8_t* bytes) {
    TPartitionEntry entry;
    entry.BootFlag = bytes[0];
    entry.StartHead = bytes[1];
    entry.StartSectorCylinder = Get16(bytes + 2);
    entry.SystemID = bytes[4];
    entry.EndHead = bytes[5];
    entry.EndSectorCylinder = Get16(bytes + 6);
    entry.FirstSector = Get32(bytes + 8);
    entry.SectorCount = Get32(bytes + 12);
    return entry;
}

void TPartitionEntry::ToBytes(uint8_t* bytes) const {
    bytes[0] = BootFlag;
    bytes[1] = StartHead;
    Put16(bytes + 2, StartSectorCylinder);
    bytes[4] = SystemID;
    bytes[5] = EndHead;
    Put16(bytes + 6, EndSectorCylinder);
    Put32(bytes + 8, FirstSector);
    Put32(bytes + 12, SectorCount);
}

TPartitionEntry TMasterBootRecord::Entry(int index) const {
    return TPartitionEntry::FromBytes(Bytes.data() + kPartitionTableOffset +
                                      index * kPartitionEntryBytes);
}

// The fill comes first: it leaves the four entries empty and zeros whatever a short boot program
// does not cover. The copy stops at 440 bytes so that it cannot run into the disk signature.
void LoadMbrTemplate(TMasterBootRecord& sector) {
    sector.Bytes.fill(0);
    std::copy_n(kMbrBootProgram, std::min<size_t>(kMbrBootProgramSize, 440), sector.Bytes.begin());
    SetDiskSignature(sector, NewDiskSignature());
    sector.Bytes[510] = 0x55;
    sector.Bytes[511] = 0xAA;
}

uint32_t DiskSignature(const TMasterBootRecord& sector) {
    return Get32(sector.Bytes.data() + kDiskSignatureOffset);
}

void SetDiskSignature(TMasterBootRecord& sector, uint32_t signature) {
    Put32(sector.Bytes.data() + kDiskSignatureOffset, signature);
}

uint32_t NewDiskSignature() {
    uint32_t signature = 0;
    // Zero doubles as "not drawn yet", so a zero from either source is drawn again. The fallback
    // serves only the rounds in which the system source fails.
    while (signature == 0) {
        if (!SystemRandomBytes(&signature, sizeof signature)) {
            std::random_device fallback;
            signature = fallback();
        }
    }
    return signature;
}

bool IsVolumeBootSector(const TMasterBootRecord& sector) {
    const uint8_t* bytes = sector.Bytes.data();
    // Either a short jump (EBh, offset, 90h) or a near jump (E9h); the offset itself may be
    // anything.
    const bool jump = (bytes[0] == 0xEB && bytes[2] == 0x90) || bytes[0] == 0xE9;
    if (!jump)
        return false;
    // Has to come before the parameter block tests: exFAT keeps those bytes zero, so its boot
    // sector would fail them.
    if (std::equal(bytes + 3, bytes + 11, "EXFAT   "))
        return true;
    const uint16_t bytesPerSector = Get16(bytes + 11);
    const uint8_t sectorsPerCluster = bytes[13];
    const uint8_t media = bytes[21];
    const bool sectorSize = bytesPerSector == 512 || bytesPerSector == 1024 ||
                            bytesPerSector == 2048 || bytesPerSector == 4096;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4. Zero
    // would pass that test too, hence the separate check.
    const bool clusterSize =
        sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    return sectorSize && clusterSize && (media == 0xF0 || media >= 0xF8);
}

namespace {

bool EntryFitsDevice(const TPartitionEntry& entry, const TGeometry& geometry,
                     uint64_t deviceSectors) {
    if (entry.BootFlag != 0x00 && entry.BootFlag != 0x80)
        return false;
    // Sector 0 is the table's own; an entry from there is a volume's boot sector that
    // describes itself (mformat writes one), no partition.
    if (entry.FirstSector == 0)
        return false;
    // A protective entry in front of a GUID partition table saturates its CHS fields
    // by rule, whatever the geometry.
    if (entry.SystemID != 0xEE) {
        // Heads count from 0, so with 255 heads the highest valid one is 254.
        const uint32_t h = geometry.TracksPerCylinder;
        const uint64_t c = geometry.Cylinders;
        if (entry.StartHead >= h || entry.EndHead >= h)
            return false;
        // The packed fields hold cylinders up to 1023 and saturate beyond that, so on a larger
        // device they say nothing about the true position and are not compared.
        if (c <= 1023 && (entry.StartCylinder() > c || entry.EndCylinder() > c ||
                          entry.StartSector() > geometry.SectorsPerTrack))
            return false;
    }
    return entry.SectorCount <= deviceSectors;
}

// Spans are half-open: an entry at 63 with 100 sectors ends at 163, and one that starts at 163
// does not overlap it. The ends are 64 bits wide because start plus count can exceed 32 bits. An
// entry without sectors overlaps nothing.
bool Overlap(const TPartitionEntry& a, const TPartitionEntry& b) {
    if (a.SectorCount == 0 || b.SectorCount == 0)
        return false;
    const uint64_t aEnd = uint64_t{a.FirstSector} + a.SectorCount;
    const uint64_t bEnd = uint64_t{b.FirstSector} + b.SectorCount;
    return a.FirstSector < bEnd && b.FirstSector < aEnd;
}

}  // namespace

std::vector<TMbrFault> FindMbrFaults(const TMasterBootRecord& sector, const TGeometry& geometry,
                                     int64_t deviceSize) {
    // Entries count logical sectors: 512 bytes, or the disk's larger ones.
    const uint64_t sectorBytes = std::max<uint32_t>(geometry.BytesPerSector, 512);
    // With no known size this is 0, and each non-empty entry that claims sectors is then reported
    // as invalid.
    const uint64_t deviceSectors =
        deviceSize > 0 ? static_cast<uint64_t>(deviceSize) / sectorBytes : 0;
    std::array<TPartitionEntry, kPartitionEntries> entries;
    std::vector<TMbrFault> faults;
    for (int i = 0; i < kPartitionEntries; ++i) {
        entries[i] = sector.Entry(i);
        const uint8_t flag = entries[i].BootFlag;
        // A bad flag makes even an empty entry invalid: no tool writes one.
        if ((flag != 0x00 && flag != 0x80) ||
            (!entries[i].Empty() && !EntryFitsDevice(entries[i], geometry, deviceSectors)))
            faults.push_back({TMbrFaultKind::InvalidEntry, i, -1});
    }
    // Pairs among the entries that hold a partition with a valid flag.
    const auto holds = [&](int i) {
        // An entry with a bad flag is already reported above and stays out of the pairs. One that
        // is invalid for another reason, such as its geometry, still takes part.
        return !entries[i].Empty() && (entries[i].BootFlag == 0x00 || entries[i].BootFlag == 0x80);
    };
    const auto pair = [&](int i, int j) { return holds(i) && holds(j); };
    // Starting j behind i reports each pair once, lower index first. Overlaps get a loop of their
    // own so that they all follow the active pairs in the list.
    for (int i = 0; i < kPartitionEntries; ++i)
        for (int j = i + 1; j < kPartitionEntries; ++j)
            if (pair(i, j) && entries[i].BootFlag == 0x80 && entries[j].BootFlag == 0x80)
                faults.push_back({TMbrFaultKind::TwoActive, i, j});
    for (int i = 0; i < kPartitionEntries; ++i)
        for (int j = i + 1; j < kPartitionEntries; ++j)
            if (pair(i, j) && Overlap(entries[i], entries[j]))
                faults.push_back({TMbrFaultKind::Overlap, i, j});
    return faults;
}

// The signature is tested first, so an unsigned sector is never searched for entries. A signed
// sector without partitions counts as valid unless it is a volume's boot sector: an empty table is
// still a table.
TMbrCheck ValidateMBR(const TMasterBootRecord& sector, const TGeometry& geometry,
                      int64_t deviceSize) {
    // The bytes 55h AAh read as a little-endian number.
    if (sector.Signature() != 0xAA55)
        return mcNoSignature;
    const bool fault = !FindMbrFaults(sector, geometry, deviceSize).empty();
    bool partition = false;
    for (int i = 0; i < kPartitionEntries; ++i)
        partition = partition || !sector.Entry(i).Empty();
    // In a volume's boot sector the entry positions hold boot code or zeros; a valid
    // table there is a partitioned disk whose boot program starts like a volume's.
    if (IsVolumeBootSector(sector) && (fault || !partition))
        return mcBigFloppy;
    return fault ? mcCorrupted : mcValid;
}

// Looks at the type byte alone, not at the volume: exFAT shares 0x07 and is named NTFS too.
std::string PartitionTypeName(uint8_t systemId) {
    switch (systemId) {
        case 0x00:
            return "Empty";
        case 0x01:
            return "FAT12";
        case 0x04:
            return "FAT16 < 32 MB";
        case 0x05:
            return "Extended";
        case 0x06:
            return "FAT16";
        case 0x07:
            return "NTFS";
        case 0x0B:
            return "FAT32";
        case 0x0C:
            return "FAT32 (LBA)";
        case 0x0E:
            return "FAT16 (LBA)";
        case 0x0F:
            return "Extended (LBA)";
        case 0x82:
            return "Linux Swap";
        case 0x83:
            return "Linux";
        case 0x85:
            return "Linux Ext";
        case 0xEE:
            return "GPT protective";
        default:
            return "Unknown";
    }
}

// Replaces all 16 bytes, including the boot flag, so an active mark on the old entry is lost
// unless the new one carries it.
void SetEntry(TMasterBootRecord& sector, int index, const TPartitionEntry& entry) {
    if (ValidIndex(index))
        entry.ToBytes(EntryBytes(sector, index));
}

// The whole entry is cleared, not only its type: Linux lists an entry of type 0 that
// still has a size as a partition, so the volume on it would stay reachable.
void DeleteEntry(TMasterBootRecord& sector, int index) {
    if (ValidIndex(index))
        std::fill_n(EntryBytes(sector, index), kPartitionEntryBytes, uint8_t{0});
}

// Writes all four flags, which leaves at most one active entry and also resets an invalid flag to
// 00h. A bad index returns before any flag is touched, so the old active entry survives it.
void SetActive(TMasterBootRecord& sector, int index) {
    if (!ValidIndex(index))
        return;
    for (int i = 0; i < kPartitionEntries; ++i)
        EntryBytes(sector, i)[0] = i == index ? 0x80 : 0x00;
}

// The partner is the next entry, so 2 is the last index that has one. Raw bytes are exchanged, and
// the boot flag and any leftovers in an empty entry move along.
void SwapEntries(TMasterBootRecord& sector, int index) {
    if (index < 0 || index > kPartitionEntries - 2)
        return;
    std::swap_ranges(EntryBytes(sector, index), EntryBytes(sector, index) + kPartitionEntryBytes,
                     EntryBytes(sector, index + 1));
}

}  // namespace drovask
