/*
 * Holds the status of every source byte as sorted area starts; an area ends where the next one
 * starts, or at m_size. Set keeps what the readers rely on: a start at 0 whenever the size is
 * above 0, and no two neighbours with one status.
 */
#include "images/rescue_map.h"

#include <algorithm>
#include <iterator>

namespace drovask {

bool IsAreaStatus(char c) {
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

// Phases use the same five characters as area statuses, so a character added to one enum only
// would need a test of its own here.
bool IsRescuePhase(char c) {
    return IsAreaStatus(c);
}

TRescueMap::TRescueMap(int64_t size) : m_size(std::max<int64_t>(size, 0)) {
    if (m_size > 0)
        m_starts[0] = TAreaStatus::NonTried;
}

TAreaStatus TRescueMap::StatusAt(int64_t offset) const {
    auto at = m_starts.upper_bound(offset);
    // Reached only for a negative offset or an empty map.
    if (at == m_starts.begin())
        return TAreaStatus::NonTried;
    return std::prev(at)->second;
}

void TRescueMap::Set(int64_t from, int64_t to, TAreaStatus status) {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, m_size);
    if (from >= to)
        return;
    // Read before the erase, which may remove the start of the area holding this byte. Setting
    // [20, 50) in an untried map of 100 leaves starts at 0, 20 and 50, the last one non-tried
    // again.
    const TAreaStatus after = StatusAt(to);
    m_starts.erase(m_starts.lower_bound(from), m_starts.lower_bound(to));
    if (to < m_size)
        m_starts[to] = after;
    m_starts[from] = status;
    // Merge with the neighbours of the same status.
    auto here = m_starts.find(from);
    // Ends are not stored, so erasing a start joins its area to the one before.
    auto next = std::next(here);
    if (next != m_starts.end() && next->second == status)
        m_starts.erase(next);
    if (here != m_starts.begin() && std::prev(here)->second == status)
        m_starts.erase(here);
}

std::vector<TArea> TRescueMap::Areas() const {
    std::vector<TArea> areas;
    for (auto at = m_starts.begin(); at != m_starts.end(); ++at) {
        const auto next = std::next(at);
        areas.push_back({{at->first, next == m_starts.end() ? m_size : next->first}, at->second});
    }
    return areas;
}

std::vector<TArea> TRescueMap::AreasOf(TAreaStatus status) const {
    std::vector<TArea> areas;
    for (const TArea& area : Areas())
        if (area.status == status)
            areas.push_back(area);
    return areas;
}

std::vector<TArea> TRescueMap::AreasWithin(int64_t from, int64_t to) const {
    std::vector<TArea> areas;
    from = std::max<int64_t>(from, 0);
    to = std::min(to, m_size);
    if (from >= to)
        return areas;
    // Steps back to the area containing from, which may start earlier; the cut below trims it.
    auto at = m_starts.upper_bound(from);
    if (at != m_starts.begin())
        --at;
    for (; at != m_starts.end() && at->first < to; ++at) {
        const auto next = std::next(at);
        const int64_t end = next == m_starts.end() ? m_size : next->first;
        areas.push_back({{std::max(at->first, from), std::min(end, to)}, at->second});
    }
    return areas;
}

int64_t TRescueMap::Total(TAreaStatus status) const {
    int64_t total = 0;
    for (const TArea& area : Areas())
        if (area.status == status)
            total += area.Size();
    return total;
}

bool TRescueMap::PassesDone() const {
    return Total(TAreaStatus::NonTried) == 0 && Total(TAreaStatus::NonTrimmed) == 0 &&
           Total(TAreaStatus::NonScraped) == 0;
}

}  // namespace drovask
