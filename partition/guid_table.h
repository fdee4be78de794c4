#pragma once
// Finds a GUID partition table on a disk of 512-byte sectors: a header with the
// "EFI PART" signature and a matching CRC at sector 1, in the last sector, or where the
// primary header names its backup. Only such a table's own sectors (its headers and the
// entry arrays they name) are ever zeroed beside a new partition table: the sectors
// between the MBR and the first partition may hold a boot loader's core image.
#include <cstdint>
#include <vector>

namespace drovask {

class Target;

// Sectors [First, End) of the disk.
struct TSectorSpan {
    int64_t First = 0;
    int64_t End = 0;
};

struct TGuidPartitionTable {
    bool Found = false;
    int Partitions = 0;  // entries in use, in the first array whose CRC holds
    // The valid headers and the arrays they name whose CRC holds; sector 0 never.
    std::vector<TSectorSpan> Sectors;
    // A stop signal ended a read: the search ended there, and what it found is not all.
    bool Stopped = false;
};

// Reads the places a header may be at; a read that fails counts as no header there.
TGuidPartitionTable FindGuidPartitionTable(Target& disk, int64_t deviceSize);

}  // namespace drovask
