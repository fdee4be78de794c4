#include "run/action_table.h"

#include <gtest/gtest.h>

#include "tests/support/run_options_for.h"

namespace drovask {
namespace {

// A number from a switch or a button's place names a row only inside the table: /ACTION=7
// or /PATTERN=-1 must not reach past it.
TEST(ActionTable, NumbersNameRowsOnlyInsideTheTable) {
    for (int i = -2; i <= kActionCount + 1; ++i) {
        SCOPED_TRACE(i);
        const auto action = ActionAt(i);
        ASSERT_EQ(action.has_value(), i >= 0 && i < kActionCount);
        if (action) {
            EXPECT_EQ(IndexOf(*action), i);
        }
        const auto access = AccessAt(i);
        ASSERT_EQ(access.has_value(), i >= 0 && i < kAccessTypeCount);
        if (access) {
            EXPECT_EQ(IndexOf(*access), i);
        }
        const auto variant = VariantAt(i);
        ASSERT_EQ(variant.has_value(), i >= 0 && i < kVariantCount);
        if (variant) {
            EXPECT_EQ(IndexOf(*variant), i);
        }
        const auto mode = CapacityModeAt(i);
        ASSERT_EQ(mode.has_value(), i >= 0 && i < kCapacityModeCount);
        if (mode) {
            EXPECT_EQ(IndexOf(*mode), i);
        }
    }
    // The numbers of the switches and of the stored choices.
    EXPECT_EQ(ActionAt(2), TAction::PartEdit);
    EXPECT_EQ(ActionAt(6), TAction::Capacity);
    EXPECT_EQ(VariantAt(3), TPatternVariant::DelayedVerify);
    EXPECT_EQ(CapacityModeAt(1), TCapacityMode::FullTest);
}

// What the run opens for writing is what it may unmount and overwrite; what it keeps
// is what it leaves on the volume.
TEST(ActionTable, HowEachActionOpensItsTargetAndWhatItKeeps) {
    struct Case {
        TAction action;
        TPatternVariant variant;
        // mayWrite without opensForWriting: opened for writing after "Yes"
        bool opensForWriting, mayWrite, destroys, repeats, keepsFile;
    } cases[] = {
        {TAction::ReadTest, TPatternVariant::SmallSet, false, false, false, true, false},
        {TAction::WriteTest, TPatternVariant::SmallSet, true, true, true, true, false},
        {TAction::WriteTest, TPatternVariant::FullSet, true, true, true, true, false},
        {TAction::WriteTest, TPatternVariant::DelayedWrite, true, true, true, false, true},
        {TAction::WriteTest, TPatternVariant::DelayedVerify, false, false, false, true, false},
        {TAction::PartEdit, TPatternVariant::SmallSet, false, true, false, false, false},
        {TAction::Save, TPatternVariant::SmallSet, false, false, false, false, false},
        {TAction::Load, TPatternVariant::SmallSet, true, true, true, false, false},
        {TAction::Erase, TPatternVariant::SmallSet, true, true, true, true, false},
        {TAction::Capacity, TPatternVariant::SmallSet, true, true, true, false, false},
        // a variant kept from the write test changes no other action
        {TAction::Erase, TPatternVariant::DelayedVerify, true, true, true, true, false},
        {TAction::Save, TPatternVariant::DelayedWrite, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.action << " " << c.variant);
        EXPECT_EQ(OpensForWriting(c.action, c.variant), c.opensForWriting);
        EXPECT_EQ(MayWriteTarget(c.action, c.variant, false), c.mayWrite);
        EXPECT_EQ(DestroysData(c.action, c.variant), c.destroys);
        EXPECT_EQ(RepeatsByTestLength(c.action, c.variant), c.repeats);
        EXPECT_EQ(KeepsTempFile(c.action, c.variant), c.keepsFile);
    }
}

TEST(ActionTable, OnlyListingThePartitionTableWritesNothing) {
    EXPECT_FALSE(MayWriteTarget(TAction::PartEdit, TPatternVariant::SmallSet, true));
    EXPECT_TRUE(MayWriteTarget(TAction::PartEdit, TPatternVariant::SmallSet, false));
    // The other actions list nothing: the flag changes none of them.
    EXPECT_TRUE(MayWriteTarget(TAction::Load, TPatternVariant::SmallSet, true));
    EXPECT_FALSE(MayWriteTarget(TAction::Save, TPatternVariant::SmallSet, true));
}

TEST(ActionTable, AChangeOfAccessLandsOnTheFirstActionItOffers) {
    EXPECT_EQ(FirstActionOn(TAccessType::TempFile), TAction::WriteTest);
    EXPECT_EQ(FirstActionOn(TAccessType::Logical), TAction::ReadTest);
    EXPECT_EQ(FirstActionOn(TAccessType::Physical), TAction::ReadTest);
    for (const TActionRow& row : kActions)
        EXPECT_TRUE(Offers(row.action, TAccessType::Physical)) << row.key;
}

}  // namespace
}  // namespace drovask
