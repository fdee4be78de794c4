#pragma once
// The writes an edit of the table has collected and that reach the device only when
// the user confirms: the volumes of new partitions in the order they were made, then
// the table itself. Nothing is written before FlushPendingWrites.
#include <cstdint>
#include <optional>
#include <vector>

#include "partition/mbr.h"

namespace drovask {

class Target;

// The partition a queued write belongs to: its volume is written only when the table
// being written still has an entry that starts there with this size and type.
struct TWriteOwner {
    uint32_t FirstSector = 0;
    uint32_t SectorCount = 0;
    uint8_t SystemID = 0;
    bool operator==(const TWriteOwner&) const = default;
};

struct TPendingWrite {
    int64_t Offset = 0;
    std::vector<uint8_t> Data;  // a private copy; empty for a zero fill
    int64_t ZeroBytes = 0;      // a run of zeros written instead of Data
    std::optional<TWriteOwner> Owner;

    int64_t Length() const { return Data.empty() ? ZeroBytes : static_cast<int64_t>(Data.size()); }
};

struct TFlushReport {
    bool ok = true;
    // The write that failed (the rest were not tried: a device that fails one write of
    // a new table is not given the table that would point at the broken volume).
    int64_t failedOffset = 0;
    int64_t failedLength = 0;
    bool failedPositioning = false;
    int error = 0;         // the system's error code
    int written = 0;       // items written
    int dropped = 0;       // items of partitions no longer in the table
    int notAttempted = 0;  // items after the failure
};

class TWriteQueue {
  public:
    // Copies dataSize bytes now; a size of 0 queues nothing.
    void AddPendingWrite(const uint8_t* data, uint32_t dataSize, int64_t offset,
                         std::optional<TWriteOwner> owner = std::nullopt);
    // Queues a run of zero bytes (the rest of a FAT, a root directory).
    void AddZeroFill(int64_t length, int64_t offset, std::optional<TWriteOwner> owner);

    // Writes the queue in order, the owned items only when `table` still holds their
    // partition, and empties the queue. Stops at the first failed write.
    TFlushReport FlushPendingWrites(Target& target, const TMasterBootRecord& table);
    void ClearPendingWrites() { m_items.clear(); }

    const std::vector<TPendingWrite>& Items() const { return m_items; }
    bool Empty() const { return m_items.empty(); }

  private:
    std::vector<TPendingWrite> m_items;
};

// Whether the table has an entry that starts at owner's sector with its size and type.
bool TableHolds(const TMasterBootRecord& table, const TWriteOwner& owner);

}  // namespace drovask
