/*
 * Keeps items in text order and the selection, held as an index, on its item.
 */
#include "discovery/choice_list.h"

#include <algorithm>

namespace drovask {

int TChoiceList::Add(TChoiceItem item) {
    // upper_bound places a new item after those of equal text, so equal texts keep the order of
    // adding.
    const auto place = std::upper_bound(
        m_items.begin(), m_items.end(), item,
        [](const TChoiceItem& a, const TChoiceItem& b) { return a.text < b.text; });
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
