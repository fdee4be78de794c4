#include "discovery/choice_list.h"

#include <algorithm>

namespace drovask {

bool ComesBefore(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // A number against a number: by value (leading zeros skipped), then by length.
            std::size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA]))
                ++endA;
            while (endB < b.size() && digit(b[endB]))
                ++endB;
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            if (endA - startA != endB - startB)
                return endA - startA < endB - startB;
            const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (order != 0)
                return order < 0;
            if (endA - i != endB - j)
                return endA - i < endB - j;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

int TChoiceList::Add(TChoiceItem item) {
    const auto place = std::upper_bound(
        m_items.begin(), m_items.end(), item,
        [](const TChoiceItem& a, const TChoiceItem& b) { return ComesBefore(a.text, b.text); });
    const int index = static_cast<int>(place - m_items.begin());
    m_items.insert(place, std::move(item));
    // The selection stays on the item it named.
    if (m_selected >= index)
        ++m_selected;
    return index;
}

void TChoiceList::Clear() {
    // The wait for a choice outlasts clearing, so a refill can tell a lost choice.
    m_items.clear();
    m_selected = kNone;
}

void TChoiceList::Select(int index) {
    m_awaitingChoice = false;
    m_selected = index >= 0 && index < Count() ? index : kNone;
}

const TChoiceItem* TChoiceList::SelectedItem() const {
    return m_selected == kNone ? nullptr : &m_items[static_cast<std::size_t>(m_selected)];
}

}  // namespace drovask
