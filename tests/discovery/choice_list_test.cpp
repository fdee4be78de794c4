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

// The devices' own numbering: loop2 before loop10, sdb before sdb10, mmcblk0p2 before
// mmcblk0p10, whatever order they were found in.
TEST(ChoiceListTest, KeepsNumberOrderNotDiscoveryOrder) {
    TChoiceList list;
    for (const char* text :
         {"2", "10", "1", "/dev/sdb - x", "/dev/loop10 - y", "/dev/loop2 - z", "/dev/sdb10",
          "/dev/sda", "/dev/mmcblk0p10", "/dev/mmcblk0p2", "/dev/loop02 - w"})
        list.Add({text, text, {}});
    EXPECT_EQ(Texts(list),
              (std::vector<std::string>{"/dev/loop2 - z", "/dev/loop02 - w", "/dev/loop10 - y",
                                        "/dev/mmcblk0p2", "/dev/mmcblk0p10", "/dev/sda",
                                        "/dev/sdb - x", "/dev/sdb10", "1", "2", "10"}));
}

TEST(ChoiceListTest, NumberOrderIsAStrictOrder) {
    const char* texts[] = {"", "a", "a1", "a01", "a2", "a10", "a10b", "b", "10", "9"};
    for (const char* a : texts) {
        EXPECT_FALSE(ComesBefore(a, a)) << a;
        for (const char* b : texts)
            EXPECT_FALSE(ComesBefore(a, b) && ComesBefore(b, a)) << a << " " << b;
    }
    EXPECT_TRUE(ComesBefore("9", "10"));
    EXPECT_TRUE(ComesBefore("a1", "a01"));  // equal values: the shorter text first
    EXPECT_TRUE(ComesBefore("a10", "a10b"));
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
