#pragma once
// The partition table as the log shows it: the columns of the Partitions list, the
// sector's classification and the free space.
#include <string>
#include <vector>

#include "partition/guid_table.h"
#include "partition/partition_table.h"

namespace drovask {

// The rows of the four entries (details of entries with a bad boot flag left out),
// after the header row. NextFree of the table moves behind its entries.
std::vector<std::string> PartitionRows(TPartitionTable& table);

std::string MbrCheckText(TMbrCheck check);
// Which entries are at fault ("The partition table has an invalid entry (2)."); empty
// when the fault is none.
std::string MbrFaultText(const TMbrFault& fault);
// One line for each fault FindMbrFaults finds in the table's sector.
std::vector<std::string> MbrFaultLines(const TMasterBootRecord& sector, const TGeometry& geometry,
                                       int64_t deviceSize);

// Why no partition fits: the disk is smaller than one cylinder, or what is left after the
// partitions is.
std::string NoRoomText(const TPartitionTable& table);

// The free space where a partition fits, else why none does; the 2 TiB cap where it applies.
std::vector<std::string> FreeSpaceLines(const TPartitionTable& table);

// The line that lists a GUID partition table found beside the MBR.
std::string GuidTableText(const TGuidPartitionTable& found);
// What a question before the write says when the new table removes it.
std::string GuidTableRemovedText(const TGuidPartitionTable& found);
// The question of the Partitions dialog when the disk's table is a GUID partition table
// behind its protective entry.
std::string GuidTableReplaceQuestion(const TGuidPartitionTable& found);

}  // namespace drovask
