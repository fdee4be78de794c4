#include "platform/byte_range.h"

#include <algorithm>

namespace drovask {

void TByteRangeSet::Add(TByteRange range) {
    if (range.Empty())
        return;
    // The first range that ends at or after the new one's start: it and those after it
    // that start at or before the new one's end are joined with it.
    auto first =
        std::lower_bound(m_ranges.begin(), m_ranges.end(), range.from,
                         [](const TByteRange& held, int64_t from) { return held.to < from; });
    auto last = first;
    while (last != m_ranges.end() && last->from <= range.to) {
        range.from = std::min(range.from, last->from);
        range.to = std::max(range.to, last->to);
        ++last;
    }
    const auto at = m_ranges.erase(first, last);
    m_ranges.insert(at, range);
}

void TByteRangeSet::Add(const TByteRangeSet& other) {
    for (const TByteRange& range : other.m_ranges)
        Add(range);
}

bool TByteRangeSet::Covers(const TByteRange& range) const {
    if (range.Empty())
        return true;
    const auto held = std::lower_bound(
        m_ranges.begin(), m_ranges.end(), range.from,
        [](const TByteRange& candidate, int64_t from) { return candidate.to <= from; });
    return held != m_ranges.end() && held->Contains(range);
}

int64_t TByteRangeSet::Bytes() const {
    int64_t bytes = 0;
    for (const TByteRange& range : m_ranges)
        bytes += range.Length();
    return bytes;
}

}  // namespace drovask
