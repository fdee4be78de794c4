/*
 * Collects blocks of bytes and runs of zeros in memory and later plays them to a device in the
 * order they were queued. The two Add methods append to m_items; the flush walks that list once,
 * passes over items whose partition the given table lacks and stops at the first error. The queue
 * is empty afterwards even if a write failed, so another attempt has to queue everything anew.
 */
#include "partition/write_queue.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

namespace {

// The longest single write of a fill, so one buffer of 1 MiB serves a run of any length.
constexpr int64_t kZeroChunk = 1 << 20;

// 0 when all of it was written, else the errno (EIO for a short write).
int WriteAll(Target& target, int64_t offset, const uint8_t* data, int64_t length) {
    const TTransfer written = target.WriteAt(offset, data, length);
    if (ClassifyTransfer(target, written, length) == TTransferOutcome::Done)
        return 0;
    return written.error != 0 ? written.error : EIO;
}

}  // namespace

void TWriteQueue::AddPendingWrite(const uint8_t* data, uint32_t dataSize, int64_t offset,
                                  std::optional<TWriteOwner> owner) {
    // An empty Data marks a zero fill in the flush, so a block without bytes must not enter the
    // list.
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
    item.ZeroBytes = length;
    item.Owner = owner;
    m_items.push_back(std::move(item));
}

// The slot and the boot flag are not compared: a partition that was moved within the table or made
// active keeps its queued writes.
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
        // A negative offset is reported as a positioning failure and the device is not touched for
        // it.
        int error = item.Offset < 0 ? EINVAL : 0;
        if (error != 0) {
            report.failedPositioning = true;
        } else if (!item.Data.empty()) {
            error = WriteAll(target, item.Offset, item.Data.data(),
                             static_cast<int64_t>(item.Data.size()));
        } else {
            if (!zeros) {
                zeros = std::make_unique<AlignedBuffer>(kZeroChunk);
                zeros->Fill(0);
            }
            // A fill of 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB. After a failed step the
            // report still names the whole item, not the step.
            for (int64_t at = item.Offset, left = item.ZeroBytes; error == 0 && left > 0;) {
                const int64_t step = std::min(left, kZeroChunk);
                error = WriteAll(target, at, zeros->data(), step);
                at += step;
                left -= step;
            }
        }
        if (error != 0) {
            report.ok = false;
            report.failedOffset = item.Offset;
            report.failedLength = item.Length();
            report.error = error;
            // With five items and a failure at i = 1, three were not tried.
            report.notAttempted = static_cast<int>(m_items.size() - i - 1);
            break;
        }
        ++report.written;
    }
    ClearPendingWrites();
    return report;
}

}  // namespace drovask
