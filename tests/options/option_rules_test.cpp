/*
 * Checks which options are open, and which stay selected, as access type, action, variant and test
 * length change in TOptionRules. Selecting an access type sets the page, the enabled actions and a
 * new action; the action and variant then decide the speed labels, test lengths and pattern list.
 * A selection usually outlives its being disabled, so many tests check both the enabled state and
 * the kept value. The order of calls matters: the access must be selected before the action,
 * because changing it replaces the action.
 */
#include "options/option_rules.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

// Follows the order of kActions, one value per row, so the expected vectors below depend on that
// order. A row added to the table makes the lengths differ and fails each comparison until the
// vectors are extended.
std::vector<bool> EnabledActions(const TOptionRules& rules) {
    std::vector<bool> enabled;
    for (const TActionRow& row : kActions)
        enabled.push_back(rules.ActionEnabled(row.action));
    return enabled;
}

TEST(OptionRulesTest, DesignState) {
    // No option is selected first, so this pins the state that every other test, and every refresh
    // with new rules, starts from.
    TOptionRules rules;
    EXPECT_EQ(rules.Access(), TAccessType::TempFile);
    EXPECT_EQ(rules.Action(), TAction::WriteTest);
    EXPECT_EQ(rules.Variant(), TPatternVariant::SmallSet);
    EXPECT_EQ(rules.TestLength(), tlOnePass);
    EXPECT_EQ(EnabledActions(rules),
              (std::vector<bool>{false, true, false, false, false, false, true, true}));
    EXPECT_TRUE(rules.VariantEnabled(TPatternVariant::DelayedWrite));
    // Manual length can be chosen here, yet the cycles field below is closed, because one pass is
    // what is selected.
    EXPECT_TRUE(rules.TestLengthEnabled(tlManual));
    EXPECT_FALSE(rules.PatternListEnabled());
    EXPECT_FALSE(rules.CyclesEnabled());
    EXPECT_EQ(rules.Page(), dpDrives);
    EXPECT_EQ(rules.Cycles(), 1);
    EXPECT_TRUE(rules.ScrollLog());
}

struct AccessCase {
    TAccessType access;
    TDevicePage page;
    std::vector<bool> actions;  // read, write, part edit, save, load, erase, capacity
    // In each row this is the first enabled action: the temporary file has no read test, so there
    // it is WriteTest.
    TAction actionAfter;
};

TEST(OptionRulesTest, AccessTypeDecidesPageActionsAndSelectedAction) {
    const AccessCase cases[] = {
        {TAccessType::TempFile,
         dpDrives,
         {false, true, false, false, false, false, true, true},
         TAction::WriteTest},
        {TAccessType::Logical,
         dpDrives,
         {true, true, false, true, true, true, true, true},
         TAction::ReadTest},
        {TAccessType::Physical,
         dpDevices,
         {true, true, true, true, true, true, true, true},
         TAction::ReadTest},
    };
    for (const auto& c : cases) {
        // Tries every change of access type that ends in c.access. Starting from the same type
        // would be no change and would leave Erase selected, which the next test covers.
        for (int before = 0; before < kAccessTypeCount; ++before) {
            if (before == IndexOf(c.access))
                continue;
            TOptionRules rules;
            rules.SelectAccess(*AccessAt(before));
            // Erase is enabled for both logical and physical access. Going from one to the other
            // must still end in ReadTest, so a change of access drops even an action that remains
            // allowed.
            rules.SelectAction(TAction::Erase);
            rules.SelectAccess(c.access);
            SCOPED_TRACE(testing::Message() << "from " << before << " to " << IndexOf(c.access));
            EXPECT_EQ(rules.Page(), c.page);
            EXPECT_EQ(EnabledActions(rules), c.actions);
            EXPECT_EQ(rules.Action(), c.actionAfter);
            // Whatever the path taken, the selected action must be one the new access type allows.
            EXPECT_TRUE(rules.ActionEnabled(rules.Action()));
        }
    }
}

TEST(OptionRulesTest, SelectingTheSelectedAccessRunsNothing) {
    TOptionRules rules;
    rules.SelectAccess(TAccessType::Logical);
    rules.SelectAction(TAction::Erase);
    // If this counted as a change, the action would fall back to ReadTest and the user's choice
    // would be lost.
    rules.SelectAccess(TAccessType::Logical);
    EXPECT_EQ(rules.Action(), TAction::Erase);
}

// One row: an action and variant, then the groups of controls expected to be enabled for the pair.
struct ActionCase {
    const char* name;
    TAction action;
    TPatternVariant variant;
    bool variants, readSpeed, writeSpeed, testLength, timing, patternList;
};

TEST(OptionRulesTest, ActionAndVariantDecideLabelsAndLengths) {
    // The speed labels follow the direction of the data: save only reads the device, load only
    // writes it. The two delayed variants split the write and read test in the same way, write
    // speed for the first and read speed for the second, and both need the pattern list.
    const ActionCase cases[] = {
        // name, action, variant, variants, read, write, length, timing, pattern list
        {"read test", TAction::ReadTest, TPatternVariant::SmallSet, false, true, false, true, true,
         false},
        {"small set", TAction::WriteTest, TPatternVariant::SmallSet, true, true, true, true, true,
         false},
        {"full set", TAction::WriteTest, TPatternVariant::FullSet, true, true, true, true, true,
         false},
        {"delayed write", TAction::WriteTest, TPatternVariant::DelayedWrite, true, false, true,
         false, true, true},
        {"delayed verify", TAction::WriteTest, TPatternVariant::DelayedVerify, true, true, false,
         true, true, true},
        {"low level init", TAction::PartEdit, TPatternVariant::SmallSet, false, false, false, false,
         false, false},
        {"save", TAction::Save, TPatternVariant::SmallSet, false, true, false, false, true, false},
        {"load", TAction::Load, TPatternVariant::SmallSet, false, false, true, false, true, false},
        {"erase", TAction::Erase, TPatternVariant::SmallSet, false, false, true, true, true, false},
        {"capacity check", TAction::Capacity, TPatternVariant::SmallSet, false, true, true, false,
         true, false},
        // a delayed variant kept while another action is chosen changes nothing there
        {"erase with write pattern kept", TAction::Erase, TPatternVariant::DelayedWrite, false,
         false, true, true, true, false},
        {"read test with verify kept", TAction::ReadTest, TPatternVariant::DelayedVerify, false,
         true, false, true, true, false},
    };
    for (const auto& c : cases) {
        TOptionRules rules;
        // Physical is the one access type that enables all actions, PartEdit included. It is
        // selected first because changing the access replaces the action.
        rules.SelectAccess(TAccessType::Physical);
        // The action is still ReadTest at this point, which disables the variants, so this also
        // shows that a disabled variant can be selected and is kept.
        rules.SelectVariant(c.variant);
        rules.SelectAction(c.action);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules.VariantEnabled(TPatternVariant::SmallSet), c.variants);
        EXPECT_EQ(rules.VariantEnabled(TPatternVariant::DelayedVerify), c.variants);
        EXPECT_EQ(rules.ReadSpeedEnabled(), c.readSpeed);
        EXPECT_EQ(rules.WriteSpeedEnabled(), c.writeSpeed);
        // One pass and till error stand for the whole group of lengths; the completed cycles label
        // follows it too.
        EXPECT_EQ(rules.TestLengthEnabled(tlOnePass), c.testLength);
        EXPECT_EQ(rules.TestLengthEnabled(tlTillError), c.testLength);
        EXPECT_EQ(rules.CompletedCyclesEnabled(), c.testLength);
        EXPECT_EQ(rules.TimingEnabled(), c.timing);
        EXPECT_EQ(rules.PatternListEnabled(), c.patternList);
        // A disabled option keeps its selection.
        EXPECT_EQ(rules.Variant(), c.variant);
    }
}

TEST(OptionRulesTest, TheCapacityCheckOffersTheProbeOnDevicesAndTheFullTestEverywhere) {
    struct Case {
        TAccessType access;
        int asked;  // as /PATTERN or the button's place gives it
        TCapacityMode mode;
        bool probeEnabled;
    };
    // Probe is the mode where nothing else was chosen, as the row asking for 3 shows. For the
    // temporary file, asking for 0 still ends in FullTest, because the probe is disabled there.
    const Case cases[] = {
        {TAccessType::Logical, 0, TCapacityMode::Probe, true},
        {TAccessType::Physical, 1, TCapacityMode::FullTest, true},
        {TAccessType::Physical, 3, TCapacityMode::Probe, true},  // no such variant: the mode stays
        {TAccessType::TempFile, 0, TCapacityMode::FullTest, false},
        {TAccessType::TempFile, 1, TCapacityMode::FullTest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << IndexOf(c.access) << " " << c.asked);
        TOptionRules rules;
        rules.SelectAccess(c.access);
        rules.SelectAction(TAction::Capacity);
        // An index without a mode gives an empty optional, which must not be dereferenced; the
        // selection is then skipped.
        if (const auto asked = CapacityModeAt(c.asked))
            rules.SelectCapacityMode(*asked);
        EXPECT_EQ(rules.CapacityMode(), c.mode);
        EXPECT_EQ(rules.CapacityModeEnabled(TCapacityMode::Probe), c.probeEnabled);
        EXPECT_TRUE(rules.CapacityModeEnabled(TCapacityMode::FullTest));
        // The keep-data choice belongs to the probe: the full test always destroys.
        EXPECT_EQ(rules.KeepDataChoiceEnabled(), c.mode == TCapacityMode::Probe);
        // The write and read test's variants belong to that test alone.
        EXPECT_FALSE(rules.VariantEnabled(TPatternVariant::SmallSet));
    }
    // Going to the temporary file turns a chosen probe into the full test, and back on
    // a device the probe is chosen again.
    TOptionRules rules;
    rules.SelectAccess(TAccessType::Physical);
    rules.SelectAction(TAction::Capacity);
    rules.SelectCapacityMode(TCapacityMode::Probe);
    rules.SelectAccess(TAccessType::TempFile);
    EXPECT_EQ(rules.CapacityMode(), TCapacityMode::FullTest);
    // The change of access has replaced Capacity by WriteTest, so the action must be chosen again
    // before its modes are checked.
    rules.SelectAction(TAction::Capacity);
    EXPECT_FALSE(rules.CapacityModeEnabled(TCapacityMode::Probe));
    // The probe was chosen under physical access and returns under logical access, so the choice
    // is not tied to one device type.
    rules.SelectAccess(TAccessType::Logical);
    EXPECT_EQ(rules.CapacityMode(), TCapacityMode::Probe);
    // Another action offers no keep-data choice; the choice made stays for the probe.
    EXPECT_TRUE(rules.KeepData());
    // The last change of access left ReadTest selected, so the keep-data choice is closed here;
    // the value set is stored all the same and is still false at the end.
    rules.SetKeepData(false);
    rules.SelectAction(TAction::WriteTest);
    EXPECT_FALSE(rules.KeepDataChoiceEnabled());
    rules.SelectAction(TAction::Capacity);
    EXPECT_TRUE(rules.KeepDataChoiceEnabled());
    EXPECT_FALSE(rules.KeepData());
}

TEST(OptionRulesTest, CyclesFieldOnlyWhileManualIsSelectedAndEnabled) {
    TOptionRules rules;
    // Logical access is needed because the temporary file does not allow Save or Erase.
    rules.SelectAccess(TAccessType::Logical);
    rules.SelectTestLength(tlManual);
    EXPECT_TRUE(rules.CyclesEnabled());
    // Save disables the test lengths, and the cycles field closes with them although manual length
    // stays selected. Choosing Erase opens it again without selecting the length a second time.
    rules.SelectAction(TAction::Save);
    EXPECT_FALSE(rules.CyclesEnabled());
    EXPECT_EQ(rules.TestLength(), tlManual);
    rules.SelectAction(TAction::Erase);
    EXPECT_TRUE(rules.CyclesEnabled());
    rules.SelectTestLength(tlContinuous);
    EXPECT_FALSE(rules.CyclesEnabled());
}

TEST(OptionRulesTest, CyclesHeldToTheFieldsRange) {
    TOptionRules rules;
    // Values below 1 become 1 and values above 9999 become 9999: -5 gives 1 and 20000 gives 9999.
    // The input is 64 bits wide, the kept value an int.
    const std::pair<int64_t, int> cases[] = {{0, 1},       {-5, 1},       {1, 1},
                                             {9999, 9999}, {20000, 9999}, {42, 42}};
    for (const auto& [given, kept] : cases) {
        rules.SetCycles(given);
        EXPECT_EQ(rules.Cycles(), kept) << given;
    }
}

TEST(OptionRulesTest, StartFollowsTheListOfTheShownPage) {
    TOptionRules rules;
    // The first count is for the drive page, the second for the device page. With 2 and 0, start
    // is enabled until physical access switches to the empty device page.
    rules.SetListCounts(2, 0);
    EXPECT_TRUE(rules.StartEnabled());
    rules.SelectAccess(TAccessType::Physical);
    EXPECT_FALSE(rules.StartEnabled());
    rules.SetListCounts(2, 1);
    EXPECT_TRUE(rules.StartEnabled());
    // A run in progress disables start even though the shown page still has an entry.
    rules.SetRunning(true);
    EXPECT_FALSE(rules.StartEnabled());
}

TEST(OptionRulesTest, PatternList) {
    // Twenty patterns make 0 to 19 the valid indexes.
    EXPECT_EQ(PatternChoices().size(), 20u);
    EXPECT_EQ(PatternChoices().front(), "55");
    EXPECT_EQ(PatternChoices()[11], "FF");
    TOptionRules rules;
    EXPECT_EQ(rules.PatternIndex(), -1);
    rules.SelectPattern(1);
    EXPECT_EQ(rules.PatternText(), "AA");
    // 20 is one past the end. It clears the earlier choice to -1 instead of leaving index 1
    // selected.
    rules.SelectPattern(20);
    EXPECT_EQ(rules.PatternIndex(), -1);
}

}  // namespace
}  // namespace drovask
