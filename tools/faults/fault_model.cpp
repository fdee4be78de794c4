/*
 * Answers which requests fail, which cell holds a byte, and which read bytes come back altered.
 * Stretch and Cell work as a pair: Stretch sizes the piece that starts at an offset, and Cell
 * places its first byte or reports it lost. These queries change nothing, whereas
 * UnstableBytes::Read updates its bits, so there the order and number of calls matter.
 */
#include "tools/faults/fault_model.h"

#include <algorithm>

namespace drovask::faults {

namespace {

bool AnyTouches(const std::vector<TByteRange>& ranges, std::uint64_t offset, std::uint64_t length) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const TByteRange& range) {
        return range.Touches(static_cast<int64_t>(offset), static_cast<int64_t>(length));
    });
}

}  // namespace

std::optional<std::uint64_t> CapacityModel::Cell(std::uint64_t offset) const {
    if (!capacity || offset < *capacity)
        return offset;
    if (pastCapacity == PastCapacity::Lose)
        return std::nullopt;
    // With capacity 100 and period 128, offset 130 lands in cell 2, while 230 gives 102, which has
    // no cell behind it.
    const std::uint64_t cell = offset % (wrapPeriod ? *wrapPeriod : *capacity);
    if (cell >= *capacity)
        return std::nullopt;
    return cell;
}

std::uint64_t CapacityModel::Stretch(std::uint64_t offset, std::uint64_t length) const {
    if (!capacity)
        return length;
    if (offset < *capacity)
        return std::min(length, *capacity - offset);
    if (pastCapacity == PastCapacity::Lose)
        return length;
    const std::uint64_t period = wrapPeriod ? *wrapPeriod : *capacity;
    const std::uint64_t cell = offset % period;
    // Stops where cells end or the wrap restarts: with capacity 100 and period 128, offset 130
    // gets at most 98 bytes, offset 230 at most 26 lost ones.
    return std::min(length, (cell < *capacity ? *capacity : period) - cell);
}

std::uint64_t CapacityModel::Cells(std::uint64_t size) const {
    return capacity ? std::min(*capacity, size) : size;
}

bool FaultModel::ReadFails(std::uint64_t offset, std::uint64_t length) const {
    return AnyTouches(readFail, offset, length);
}

bool FaultModel::WriteFails(std::uint64_t offset, std::uint64_t length) const {
    return AnyTouches(writeFail, offset, length);
}

UnstableBytes::UnstableBytes(const std::vector<TByteRange>& ranges) {
    for (const TByteRange& range : ranges)
        Add(range);
}

void UnstableBytes::Add(const TByteRange& range) {
    const auto bytes = static_cast<std::uint64_t>(range.Length());
    // Rounded up to whole words, so 70 bytes take two; all bits start clear, meaning an even count
    // of reads.
    m_ranges.push_back({range, std::vector<std::uint64_t>((bytes + 63) / 64)});
}

void UnstableBytes::Read(std::uint64_t offset, unsigned char* data, std::uint64_t length) {
    for (Range& unstable : m_ranges) {
        const std::uint64_t begin =
            std::max(offset, static_cast<std::uint64_t>(unstable.range.from));
        const std::uint64_t end =
            std::min(offset + length, static_cast<std::uint64_t>(unstable.range.to));
        for (std::uint64_t at = begin; at < end; ++at) {
            const std::uint64_t index = at - static_cast<std::uint64_t>(unstable.range.from);
            std::uint64_t& word = unstable.readOddTimes[index / 64];
            const std::uint64_t bit = std::uint64_t{1} << (index % 64);
            word ^= bit;
            // A bit that is clear after the toggle marks an even-numbered read, the one to alter.
            if ((word & bit) == 0)
                data[at - offset] ^= 0x01;
        }
    }
}

}  // namespace drovask::faults
