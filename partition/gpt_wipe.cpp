/*
 * Works out which sectors of an old GUID partition table may be zeroed and queues those fills.
 * RemovesGuidPartitionTable makes the decision, KeptSectors collects what must survive, and
 * QueueGptWipe subtracts that from the sectors found. All spans are half-open, with End the first
 * sector after them. KeptSectors has to look at the queue before QueueGptWipe adds to it, since
 * the fills have no owner and would themselves count as kept.
 */
#include "partition/gpt_wipe.h"

#include <algorithm>

namespace drovask {

namespace {

constexpr uint8_t kProtectiveType = 0xEE;

// Zeros over sectors [first, end) outside the kept spans (sorted by start).
void QueueFreeParts(TWriteQueue& queue, int64_t first, int64_t end,
                    const std::vector<TSectorSpan>& kept) {
    // Moves first past each kept span and fills the gap before it: sectors 10 to 19 with 12 and 13
    // kept give fills over 10 to 11 and 14 to 19. An unsorted list would let a fill run over a
    // span that comes later.
    for (const TSectorSpan& span : kept) {
        if (first >= end)
            return;
        if (span.End <= first || span.First >= end)
            continue;
        if (span.First > first)
            queue.AddZeroFill((span.First - first) * kSectorBytes, first * kSectorBytes,
                              std::nullopt);
        first = std::max(first, span.End);
    }
    if (first < end)
        queue.AddZeroFill((end - first) * kSectorBytes, first * kSectorBytes, std::nullopt);
}

bool SameEntry(const TPartitionEntry& a, const TPartitionEntry& b) {
    return a.SystemID == b.SystemID && a.FirstSector == b.FirstSector &&
           a.SectorCount == b.SectorCount;
}

}  // namespace

bool RemovesGuidPartitionTable(const TGuidPartitionTable& found, const TMasterBootRecord& table) {
    if (!found.Found)
        return false;
    // Only the type is compared, so a protective entry in any slot leaves the old table alone.
    for (int index = 0; index < kPartitionEntries; ++index)
        if (table.Entry(index).SystemID == kProtectiveType)
            return false;
    return true;
}

void QueueGptWipe(TWriteQueue& queue, const TGuidPartitionTable& found,
                  const std::vector<TSectorSpan>& kept) {
    // QueueFreeParts relies on this order, and the caller's list may come in any.
    std::vector<TSectorSpan> sortedKept = kept;
    std::sort(sortedKept.begin(), sortedKept.end(),
              [](const TSectorSpan& a, const TSectorSpan& b) { return a.First < b.First; });
    // Spans that overlap (an array right behind its header) are zeroed once.
    std::vector<TSectorSpan> spans = found.Sectors;
    std::sort(spans.begin(), spans.end(),
              [](const TSectorSpan& a, const TSectorSpan& b) { return a.First < b.First; });
    int64_t done = 1;  // sector 0 is the new table's
    for (const TSectorSpan& span : spans) {
        const int64_t first = std::max(span.First, done);
        if (first < span.End)
            QueueFreeParts(queue, first, span.End, sortedKept);
        // Everything below done has been dealt with. After a span over 1 to 33, another over 2 to
        // 33 starts at 34 and queues nothing.
        done = std::max(done, span.End);
    }
}

// A partition counts as old only if type, start and length all match. One that differs in any of
// them is kept just where queued writes cover it.
std::vector<TSectorSpan> KeptSectors(const TMasterBootRecord& before,
                                     const TMasterBootRecord& table, const TWriteQueue& queue) {
    std::vector<TSectorSpan> kept;
    for (int index = 0; index < kPartitionEntries; ++index) {
        const TPartitionEntry entry = table.Entry(index);
        if (entry.Empty() || entry.SectorCount == 0)
            continue;
        // Every old slot is tried, so a partition that merely moved to another slot keeps its
        // data.
        for (int old = 0; old < kPartitionEntries; ++old)
            if (SameEntry(entry, before.Entry(old))) {
                // Widened to 64 bits before adding, so a partition near the end of the 32-bit
                // sector range gets a correct end.
                kept.push_back(
                    {int64_t{entry.FirstSector}, int64_t{entry.FirstSector} + entry.SectorCount});
                break;
            }
    }
    // Every sector a queued byte lies in stays whole.
    for (const TPendingWrite& write : queue.Items())
        if (!write.Owner || TableHolds(table, *write.Owner))
            kept.push_back({write.Offset / kSectorBytes,
                            (write.Offset + write.Length() + kSectorBytes - 1) / kSectorBytes});
    // The spans may overlap and are not sorted.
    return kept;
}

}  // namespace drovask
