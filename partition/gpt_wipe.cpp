#include "partition/gpt_wipe.h"

#include <algorithm>

namespace drovask {

namespace {

// A GUID partition table's header and its 128 entries of 128 bytes: 33 sectors.
constexpr int64_t kGptSectors = 33;
constexpr uint8_t kProtectiveType = 0xEE;

// Zeros over sectors [first, end) outside the kept sector ranges (sorted by start).
void QueueFreeParts(TWriteQueue& queue, int64_t first, int64_t end,
                    const std::vector<TByteRange>& keptSectors) {
    for (const TByteRange& kept : keptSectors) {
        if (first >= end)
            return;
        if (kept.to <= first || kept.from >= end)
            continue;
        if (kept.from > first)
            queue.AddZeroFill((kept.from - first) * kSectorBytes, first * kSectorBytes,
                              std::nullopt);
        first = std::max(first, kept.to);
    }
    if (first < end)
        queue.AddZeroFill((end - first) * kSectorBytes, first * kSectorBytes, std::nullopt);
}

}  // namespace

void QueueGptWipe(TWriteQueue& queue, int64_t deviceSize, const std::vector<TByteRange>& kept) {
    // Every sector a kept byte lies in stays whole.
    std::vector<TByteRange> keptSectors;
    for (const TByteRange& range : kept)
        if (range.to > range.from)
            keptSectors.push_back(
                {range.from / kSectorBytes, (range.to + kSectorBytes - 1) / kSectorBytes});
    std::sort(keptSectors.begin(), keptSectors.end(),
              [](const TByteRange& a, const TByteRange& b) { return a.from < b.from; });
    const int64_t sectors = deviceSize / kSectorBytes;
    const int64_t primaryEnd = std::min(kGptSectors + 1, sectors);
    QueueFreeParts(queue, 1, primaryEnd, keptSectors);
    QueueFreeParts(queue, std::max(sectors - kGptSectors, primaryEnd), sectors, keptSectors);
}

void QueueGptWipeFor(TWriteQueue& queue, const TMasterBootRecord& table, int64_t deviceSize) {
    std::vector<TByteRange> partitions;
    for (int index = 0; index < kPartitionEntries; ++index) {
        const TPartitionEntry entry = table.Entry(index);
        if (entry.SystemID == kProtectiveType)
            return;
        if (entry.Empty() || entry.SectorCount == 0)
            continue;
        const int64_t first = int64_t{entry.FirstSector} * kSectorBytes;
        partitions.push_back({first, first + int64_t{entry.SectorCount} * kSectorBytes});
    }
    QueueGptWipe(queue, deviceSize, partitions);
}

}  // namespace drovask
