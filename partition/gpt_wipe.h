#pragma once
// Zeros over a GUID partition table that a disk may hold beside a new partition table:
// its primary copy (header at sector 1 and its entries, sectors 1 to 33) and its backup
// (the last 33 sectors), so that no tool or kernel finds the old partitions beside the
// new ones. Bytes that must stay are never zeroed.
#include <cstdint>
#include <vector>

#include "partition/mbr.h"
#include "partition/write_queue.h"
#include "platform/byte_range.h"

namespace drovask {

// Queues zero fills over the sectors of both copies' areas that no range of kept touches.
void QueueGptWipe(TWriteQueue& queue, int64_t deviceSize, const std::vector<TByteRange>& kept);

// The same for a new table about to be written: nothing when it has a protective entry
// (type 0xEE, whose GUID partition table it points at), else zeros outside its partitions.
void QueueGptWipeFor(TWriteQueue& queue, const TMasterBootRecord& table, int64_t deviceSize);

}  // namespace drovask
