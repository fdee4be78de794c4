#pragma once
// The master boot record: sector 0 with the boot program, the disk signature and the
// table of four partition entries. The record keeps the sector's 512 bytes as they
// are (an empty entry's other bytes stay untouched); entries are read from and written
// to those bytes field by field, little-endian.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace drovask {

class Target;

constexpr int kSectorBytes = 512;
constexpr int kPartitionEntries = 4;
constexpr int kPartitionTableOffset = 446;
constexpr int kPartitionEntryBytes = 16;

// The geometry the table is laid out on: H heads, S sectors per track, B bytes per
// sector, C cylinders of the whole device.
struct TGeometry {
    uint64_t Cylinders = 0;
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// A position on the device. The cylinder is 32 bits here: a 2 TiB device on 255 x 63
// has 267,349 cylinders. Only the packed fields of an entry are limited to 1023.
struct TChsAddress {
    uint32_t Cylinder = 0;
    uint8_t Head = 0;
    uint32_t Sector = 1;  // 1-based
    bool operator==(const TChsAddress&) const = default;
};

struct TPartitionEntry {
    uint8_t BootFlag = 0;
    uint8_t StartHead = 0;
    uint16_t StartSectorCylinder =
        0;  // bits 0-5 sector, 6-7 cylinder bits 8-9, 8-15 cylinder bits 0-7
    uint8_t SystemID = 0;
    uint8_t EndHead = 0;
    uint16_t EndSectorCylinder = 0;
    uint32_t FirstSector = 0;
    uint32_t SectorCount = 0;

    static TPartitionEntry FromBytes(const uint8_t* bytes);
    void ToBytes(uint8_t* bytes) const;

    bool Empty() const { return SystemID == 0; }
    uint32_t StartCylinder() const { return UnpackCylinder(StartSectorCylinder); }
    uint32_t StartSector() const { return StartSectorCylinder & 0x3F; }
    uint32_t EndCylinder() const { return UnpackCylinder(EndSectorCylinder); }
    uint32_t EndSector() const { return EndSectorCylinder & 0x3F; }

    static uint32_t UnpackCylinder(uint16_t packed) {
        return ((packed & 0xC0u) << 2) | (packed >> 8);
    }
    // Sector 1..63 and cylinder 0..1023 into the two bytes' layout.
    static uint16_t Pack(uint32_t cylinder, uint32_t sector) {
        return static_cast<uint16_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0) |
                                     ((cylinder & 0xFF) << 8));
    }

    bool operator==(const TPartitionEntry&) const = default;
};

enum TMbrCheck : uint8_t {
    mcValid = 0,
    mcBigFloppy = 127,
    mcCorrupted = 200,
    mcNoSignature = 255,
};

struct TMasterBootRecord {
    std::array<uint8_t, kSectorBytes> Bytes{};

    TPartitionEntry Entry(int index) const;
    uint16_t Signature() const { return static_cast<uint16_t>(Bytes[510] | (Bytes[511] << 8)); }
    bool operator==(const TMasterBootRecord&) const = default;
};

// The built-in empty table of a new disk: this program's boot program, a new disk
// signature (NewDiskSignature), four empty entries and the 55h AAh signature.
void LoadMbrTemplate(TMasterBootRecord& sector);

// The disk signature at bytes 440-443 (the systems name the disk and its partitions by it).
uint32_t DiskSignature(const TMasterBootRecord& sector);
void SetDiskSignature(TMasterBootRecord& sector, uint32_t signature);
// A random non-zero value from the system's random source, so that no two disks made
// here share one (two disks of one signature are a collision the systems resolve by
// taking one of them offline).
uint32_t NewDiskSignature();

// Reads sector 0 of the target: its first logical sector of sectorBytes (a multiple of
// 512), of which the table is the first 512 bytes. False, with the system's error code,
// when it could not be read: a failed read is no blank disk.
bool ReadMBR(Target& target, TMasterBootRecord& sector, int& error, uint32_t sectorBytes = 512);

// Classifies a sector read from a device or a file of deviceSize bytes. A big floppy is
// a volume's boot sector (IsVolumeBootSector) whose entry positions hold no valid
// partition; any other signed sector is a table, corrupted when FindMbrFaults finds a fault.
TMbrCheck ValidateMBR(const TMasterBootRecord& sector, const TGeometry& geometry,
                      int64_t deviceSize);

// The boot sector of a FAT or NTFS volume (a jump, then a parameter block: bytes per
// sector 512 to 4096, sectors per cluster a power of two, a media byte) or of an exFAT one.
bool IsVolumeBootSector(const TMasterBootRecord& sector);

enum class TMbrFaultKind : uint8_t {
    None,
    InvalidEntry,  // entry: a boot flag other than 00h/80h, fields outside the geometry,
                   // or more sectors than the device has
    TwoActive,     // entry and other: both marked active
    Overlap,       // entry and other share sectors
};

struct TMbrFault {
    TMbrFaultKind kind = TMbrFaultKind::None;
    int entry = -1;
    int other = -1;
    bool operator==(const TMbrFault&) const = default;
};

// Every fault of the table's entries, in this order: invalid entries (lowest number
// first), pairs of active entries, pairs of entries that overlap. Empty entries are
// looked at only for their boot flag.
std::vector<TMbrFault> FindMbrFaults(const TMasterBootRecord& sector, const TGeometry& geometry,
                                     int64_t deviceSize);

// The fixed name of a partition type ("FAT32 (LBA)"; "Unknown" for types not listed).
std::string PartitionTypeName(uint8_t systemId);

// Table edits. Indexes outside 0..3 (0..2 for the swap) change nothing.
void SetEntry(TMasterBootRecord& sector, int index, const TPartitionEntry& entry);
void DeleteEntry(TMasterBootRecord& sector, int index);
void SetActive(TMasterBootRecord& sector, int index);
void SwapEntries(TMasterBootRecord& sector, int index);

}  // namespace drovask
