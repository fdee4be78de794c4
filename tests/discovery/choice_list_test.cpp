/*
 * Checks that a choice list sorts its items by text as they are added, and that the selection
 * follows the item rather than its index.
 */
#include "discovery/choice_list.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

std::vector<std::string> Texts(const TChoiceList& list) {
    std::vector<std::string> texts;
    for (const auto& item : list.Items())
        texts.push_back(item.text);
    return texts;
}

TEST(ChoiceListTest, KeepsTextOrderNotDiscoveryOrder) {
    TChoiceList list;
    for (const char* text : {"2", "10", "1", "/dev/sdb - x", "/dev/loop10 - y", "/dev/loop2 - z"})
        list.Add({text, text, {}});
    // Plain character order, not numeric: '/' sorts before the digits, and "loop10" before "loop2"
    // because '1' is less than '2'.
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"/dev/loop10 - y", "/dev/loop2 - z",
                                                     "/dev/sdb - x", "1", "10", "2"}));
}

TEST(ChoiceListTest, AddingKeepsTheSelectedItemSelected) {
    TChoiceList list;
    list.Add({"b", "b", {}});
    list.Add({"d", "d", {}});
    list.Select(1);
    // Sorts first and moves "d" from index 1 to 2, so a selection kept as a bare index would now
    // give "b".
    list.Add({"a", "a", {}});
    ASSERT_NE(list.SelectedItem(), nullptr);
    EXPECT_EQ(list.SelectedItem()->device, "d");
    list.Add({"e", "e", {}});
    EXPECT_EQ(list.SelectedItem()->device, "d");
}

TEST(ChoiceListTest, SelectingOutsideTheListSelectsNothing) {
    TChoiceList list;
    list.Add({"a", "a", {}});
    // One past the end: the only valid index is 0.
    list.Select(1);
    EXPECT_EQ(list.Selected(), TChoiceList::kNone);
    EXPECT_EQ(list.SelectedItem(), nullptr);
    list.Select(0);
    list.Clear();
    EXPECT_EQ(list.Selected(), TChoiceList::kNone);
}

}  // namespace
}  // namespace drovask
