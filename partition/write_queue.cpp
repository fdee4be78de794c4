/*
 * Holds device writes back until the table is settled, then carries them out in the order they
 * were queued. Both Add calls append an item to m_items, either copied bytes or a length of zeros,
 * and the flush walks that list once against the table it is given. An item queued last, such as
 * the table itself, is therefore reached only after the earlier ones were written or dropped.
 */
#include "partition/write_queue.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

namespace {

constexpr int64_t kZeroChunk = 1 << 20;

bool WriteAll(Target& target, const uint8_t* data, int64_t length) {
    return target.Write(data, length) == length;
}

}  // namespace

void TWriteQueue::AddPendingWrite(const uint8_t* data, uint32_t dataSize, int64_t offset,
                                  std::optional<TWriteOwner> owner) {
    if (dataSize == 0)
        return;
    TPendingWrite item;
    item.Offset = offset;
    item.Data.assign(data, data + dataSize);
    item.Owner = owner;
    m_items.push_back(std::move(item));
}

void TWriteQueue::AddZeroFill(int64_t length, int64_t offset, std::optional<TWriteOwner> owner) {
    if (length <= 0)
        return;
    TPendingWrite item;
    item.Offset = offset;
    // Data stays empty, which is what sends the flush into its zero-fill branch and makes Length()
    // report ZeroBytes.
    item.ZeroBytes = length;
    item.Owner = owner;
    m_items.push_back(std::move(item));
}

// All three fields must match, so a partition remade at the same start with another size or type
// does not count.
bool TableHolds(const TMasterBootRecord& table, const TWriteOwner& owner) {
    for (int i = 0; i < kPartitionEntries; ++i) {
        const TPartitionEntry entry = table.Entry(i);
        if (!entry.Empty() && entry.FirstSector == owner.FirstSector &&
            entry.SectorCount == owner.SectorCount && entry.SystemID == owner.SystemID)
            return true;
    }
    return false;
}

TFlushReport TWriteQueue::FlushPendingWrites(Target& target, const TMasterBootRecord& table) {
    TFlushReport report;
    std::unique_ptr<AlignedBuffer> zeros;  // aligned, so that the fills go straight to the medium
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TPendingWrite& item = m_items[i];
        if (item.Owner && !TableHolds(table, *item.Owner)) {
            ++report.dropped;
            continue;
        }
        bool done = target.Seek(item.Offset);
        if (!done) {
            report.failedPositioning = true;
        } else if (!item.Data.empty()) {
            done = WriteAll(target, item.Data.data(), static_cast<int64_t>(item.Data.size()));
        } else {
            if (!zeros) {
                zeros = std::make_unique<AlignedBuffer>(kZeroChunk);
                zeros->Fill(0);
            }
            // A fill of 2.5 MiB goes out as 1, 1 and 0.5 MiB after a single Seek, each Write
            // continuing where the last ended.
            for (int64_t left = item.ZeroBytes; done && left > 0;) {
                const int64_t step = std::min(left, kZeroChunk);
                done = WriteAll(target, zeros->data(), step);
                left -= step;
            }
        }
        if (!done) {
            report.ok = false;
            report.failedOffset = item.Offset;
            report.failedLength = item.Length();
            // A short write may leave no error code; EIO keeps a failure from being reported as 0.
            report.error = target.LastError() != 0 ? target.LastError() : EIO;
            report.notAttempted = static_cast<int>(m_items.size() - i - 1);
            break;
        }
        ++report.written;
    }
    // Runs after a failure too, so another attempt needs the writes queued again.
    ClearPendingWrites();
    return report;
}

}  // namespace drovask
