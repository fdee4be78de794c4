#pragma once
// A sorted drop-down list of targets: each item is its text and what it names. The
// order is the devices' own: numbers inside the texts compare by value, so that
// /dev/loop2 comes before /dev/loop10.
#include <string>
#include <vector>

namespace drovask {

// The list's order of two texts: as text, except that runs of digits compare as numbers.
bool ComesBefore(const std::string& a, const std::string& b);

struct TChoiceItem {
    std::string text;
    std::string device;         // the device node or image file the item names
    std::string mountPoint;     // volumes only; empty when not mounted
    std::string diskseq{};      // the medium on that node; empty when unknown
    std::string hardwareKey{};  // finds the drive again on another node; empty when unknown
};

class TChoiceList {
  public:
    static constexpr int kNone = -1;

    const std::vector<TChoiceItem>& Items() const { return m_items; }
    int Count() const { return static_cast<int>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }

    // Kept in the order of ComesBefore; returns the index the item took.
    int Add(TChoiceItem item);
    void Clear();

    int Selected() const { return m_selected; }
    // An index outside the list leaves nothing selected. A choice (also of nothing)
    // ends the wait for one.
    void Select(int index);
    // The entry that was chosen is gone: nothing is selected until a choice is made.
    void LoseSelection() {
        m_selected = kNone;
        m_awaitingChoice = true;
    }
    bool AwaitingChoice() const { return m_awaitingChoice; }
    const TChoiceItem* SelectedItem() const;

  private:
    std::vector<TChoiceItem> m_items;
    int m_selected = kNone;
    bool m_awaitingChoice = false;
};

}  // namespace drovask
