#pragma once
// Zeros over a GUID partition table that a disk holds beside a new partition table, so
// that no tool or kernel finds the old partitions beside the new ones: only over the
// table's own sectors (partition/guid_table.h), and never over sectors that must stay.
#include <cstdint>
#include <vector>

#include "partition/guid_table.h"
#include "partition/mbr.h"
#include "partition/write_queue.h"

namespace drovask {

// Whether writing `table` removes `found`: a GUID partition table is there and the new
// table has no protective entry (type 0xEE) that points at it.
bool RemovesGuidPartitionTable(const TGuidPartitionTable& found, const TMasterBootRecord& table);

// Queues zero fills over the sectors of found that no span of kept touches.
void QueueGptWipe(TWriteQueue& queue, const TGuidPartitionTable& found,
                  const std::vector<TSectorSpan>& kept);

// The sectors a new table keeps: its partitions that were already in `before` (their data
// stays) and the volumes queued for its new partitions.
std::vector<TSectorSpan> KeptSectors(const TMasterBootRecord& before,
                                     const TMasterBootRecord& table, const TWriteQueue& queue);

}  // namespace drovask
