/*
 * Drives TOptionRules through selections and reads back which options are enabled and which stay
 * selected. The access type decides the page and the available actions, and the action together
 * with its variant decides the speeds, lengths and pattern list. A change of access type also
 * selects an action, so the tests choose the access type first and the action after it. Every
 * table row starts from fresh rules, so no row depends on the one before.
 */
#include "discovery/option_rules.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

// Position i holds the answer for action number i, the order the expected lists use. Those lists
// have seven entries, so a change of kActionCount makes the comparisons fail until they are
// extended.
std::vector<bool> EnabledActions(const TOptionRules& rules) {
    std::vector<bool> enabled;
    for (int i = 0; i < kActionCount; ++i)
        enabled.push_back(rules.ActionEnabled(i));
    return enabled;
}

TEST(OptionRulesTest, DesignState) {
    TOptionRules rules;
    EXPECT_EQ(rules.Access(), atTempFile);
    EXPECT_EQ(rules.Action(), taWriteTest);
    EXPECT_EQ(rules.Variant(), tvSmallPattern);
    EXPECT_EQ(rules.TestLength(), tlOnePass);
    // With the temporary file only the write test (1) and the capacity check (6) are available.
    EXPECT_EQ(EnabledActions(rules),
              (std::vector<bool>{false, true, false, false, false, false, true}));
    EXPECT_TRUE(rules.VariantEnabled(tvDelayedWrite));
    EXPECT_TRUE(rules.TestLengthEnabled(tlManual));
    EXPECT_FALSE(rules.PatternListEnabled());
    EXPECT_FALSE(rules.CyclesEnabled());
    EXPECT_EQ(rules.Page(), dpDrives);
    EXPECT_EQ(rules.Cycles(), 1);
    EXPECT_TRUE(rules.ScrollLog());
}

struct AccessCase {
    int access;
    TDevicePage page;
    std::vector<bool> actions;  // read, write, part edit, save, load, erase, capacity
    // The action selected once the access type has changed, although erase was chosen before.
    int actionAfter;
};

TEST(OptionRulesTest, AccessTypeDecidesPageActionsAndSelectedAction) {
    const AccessCase cases[] = {
        {atTempFile, dpDrives, {false, true, false, false, false, false, true}, taWriteTest},
        {atLogical, dpDrives, {true, true, false, true, true, true, true}, taReadTest},
        {atPhysical, dpDevices, {true, true, true, true, true, true, true}, taReadTest},
    };
    for (const auto& c : cases) {
        for (int before = 0; before < kAccessTypeCount; ++before) {
            // Choosing the access type already selected does nothing, so erase would stay and the
            // row's actionAfter would not hold.
            if (before == c.access)
                continue;
            TOptionRules rules;
            rules.SelectAccess(before);
            // No row expects erase afterwards, so the change has to move the selection. Going from
            // physical to logical it ends at the read test even though erase is available on both.
            rules.SelectAction(taErase);
            rules.SelectAccess(c.access);
            SCOPED_TRACE(testing::Message() << "from " << before << " to " << c.access);
            EXPECT_EQ(rules.Page(), c.page);
            EXPECT_EQ(EnabledActions(rules), c.actions);
            EXPECT_EQ(rules.Action(), c.actionAfter);
            EXPECT_TRUE(rules.ActionEnabled(rules.Action()));
        }
    }
}

TEST(OptionRulesTest, SelectingTheSelectedAccessRunsNothing) {
    TOptionRules rules;
    rules.SelectAccess(atLogical);
    rules.SelectAction(taErase);
    // Treated as a real change, this would put the action back to taReadTest.
    rules.SelectAccess(atLogical);
    EXPECT_EQ(rules.Action(), taErase);
}

struct ActionCase {
    const char* name;
    int action;
    int variant;
    // testLength stands for one pass, till error and the completed cycles alike, which are enabled
    // together.
    bool variants, readSpeed, writeSpeed, testLength, timing, patternList;
};

TEST(OptionRulesTest, ActionAndVariantDecideLabelsAndLengths) {
    // The pattern list needs both the write test and a delayed variant. With tvDelayedWrite kept,
    // erase gives the same flags as the plain erase row.
    const ActionCase cases[] = {
        // name, action, variant, variants, read, write, length, timing, pattern list
        {"read test", taReadTest, tvSmallPattern, false, true, false, true, true, false},
        {"small set", taWriteTest, tvSmallPattern, true, true, true, true, true, false},
        {"full set", taWriteTest, tvFullPattern, true, true, true, true, true, false},
        {"delayed write", taWriteTest, tvDelayedWrite, true, false, true, false, true, true},
        {"delayed verify", taWriteTest, tvDelayedVerify, true, true, false, true, true, true},
        {"low level init", taPartEdit, tvSmallPattern, false, false, false, false, false, false},
        {"save", taSave, tvSmallPattern, false, true, false, false, true, false},
        {"load", taLoad, tvSmallPattern, false, false, true, false, true, false},
        {"erase", taErase, tvSmallPattern, false, false, true, true, true, false},
        {"capacity check", taCapacity, tvSmallPattern, false, true, true, false, true, false},
        // a delayed variant kept while another action is chosen changes nothing there
        {"erase with write pattern kept", taErase, tvDelayedWrite, false, false, true, true, true,
         false},
        {"read test with verify kept", taReadTest, tvDelayedVerify, false, true, false, true, true,
         false},
    };
    for (const auto& c : cases) {
        TOptionRules rules;
        // Physical access enables every action, including taPartEdit, which the other access types
        // refuse.
        rules.SelectAccess(atPhysical);
        // Chosen before the action so that the last rows carry a delayed variant into an action
        // that does not use it.
        rules.SelectVariant(c.variant);
        rules.SelectAction(c.action);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules.VariantEnabled(tvSmallPattern), c.variants);
        EXPECT_EQ(rules.VariantEnabled(tvDelayedVerify), c.variants);
        EXPECT_EQ(rules.ReadSpeedEnabled(), c.readSpeed);
        EXPECT_EQ(rules.WriteSpeedEnabled(), c.writeSpeed);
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
        int access;
        int asked;
        // What CapacityMode() reports, which can differ from the mode asked for: on the temporary
        // file a request for cmProbe reads back as cmFullTest.
        int mode;
        bool probeEnabled;
    };
    const Case cases[] = {
        {atLogical, cmProbe, cmProbe, true},      {atPhysical, cmFullTest, cmFullTest, true},
        {atPhysical, 3, cmProbe, true},  // no such variant: the mode stays
        {atTempFile, cmProbe, cmFullTest, false}, {atTempFile, cmFullTest, cmFullTest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.access << " " << c.asked);
        TOptionRules rules;
        rules.SelectAccess(c.access);
        // Follows SelectAccess because a changed access type selects an action of its own and
        // would undo an earlier choice.
        rules.SelectAction(taCapacity);
        rules.SelectCapacityMode(c.asked);
        EXPECT_EQ(rules.CapacityMode(), c.mode);
        EXPECT_EQ(rules.CapacityModeEnabled(cmProbe), c.probeEnabled);
        EXPECT_TRUE(rules.CapacityModeEnabled(cmFullTest));
        // The write and read test's variants belong to that test alone.
        EXPECT_FALSE(rules.VariantEnabled(tvSmallPattern));
    }
    // Going to the temporary file turns a chosen probe into the full test, and back on
    // a device the probe is chosen again.
    TOptionRules rules;
    rules.SelectAccess(atPhysical);
    rules.SelectAction(taCapacity);
    rules.SelectCapacityMode(cmProbe);
    rules.SelectAccess(atTempFile);
    EXPECT_EQ(rules.CapacityMode(), cmFullTest);
    // Chosen again because the change of access type may have moved the selection to another
    // action.
    rules.SelectAction(taCapacity);
    EXPECT_FALSE(rules.CapacityModeEnabled(cmProbe));
    // The probe returns without being selected again, so the stay on the temporary file must not
    // overwrite the user's choice.
    rules.SelectAccess(atLogical);
    EXPECT_EQ(rules.CapacityMode(), cmProbe);
}

TEST(OptionRulesTest, CyclesFieldOnlyWhileManualIsSelectedAndEnabled) {
    TOptionRules rules;
    rules.SelectAccess(atLogical);
    rules.SelectTestLength(tlManual);
    EXPECT_TRUE(rules.CyclesEnabled());
    // Save has no test length, so the field closes while tlManual stays selected; erase has one,
    // and the field opens again without a new choice.
    rules.SelectAction(taSave);
    EXPECT_FALSE(rules.CyclesEnabled());
    EXPECT_EQ(rules.TestLength(), tlManual);
    rules.SelectAction(taErase);
    EXPECT_TRUE(rules.CyclesEnabled());
    rules.SelectTestLength(tlContinuous);
    EXPECT_FALSE(rules.CyclesEnabled());
}

TEST(OptionRulesTest, CyclesHeldToTheFieldsRange) {
    TOptionRules rules;
    // Values outside 1 to 9999 move to the nearer end: -5 becomes 1 and 20000 becomes 9999.
    const std::pair<int64_t, int> cases[] = {{0, 1},       {-5, 1},       {1, 1},
                                             {9999, 9999}, {20000, 9999}, {42, 42}};
    for (const auto& [given, kept] : cases) {
        rules.SetCycles(given);
        EXPECT_EQ(rules.Cycles(), kept) << given;
    }
}

TEST(OptionRulesTest, StartFollowsTheListOfTheShownPage) {
    TOptionRules rules;
    // The first count belongs to the drives page and the second to the devices page. With 2 and 0,
    // Start is enabled for the temporary file but not after the switch to physical access, until
    // the second count becomes 1.
    rules.SetListCounts(2, 0);
    EXPECT_TRUE(rules.StartEnabled());
    rules.SelectAccess(atPhysical);
    EXPECT_FALSE(rules.StartEnabled());
    rules.SetListCounts(2, 1);
    EXPECT_TRUE(rules.StartEnabled());
    // A run disables Start even though the shown page still has a device.
    rules.SetRunning(true);
    EXPECT_FALSE(rules.StartEnabled());
}

TEST(OptionRulesTest, PatternList) {
    EXPECT_EQ(PatternChoices().size(), 20u);
    EXPECT_EQ(PatternChoices().front(), "55");
    EXPECT_EQ(PatternChoices()[11], "FF");
    TOptionRules rules;
    // -1 means that no pattern is selected.
    EXPECT_EQ(rules.PatternIndex(), -1);
    rules.SelectPattern(1);
    EXPECT_EQ(rules.PatternText(), "AA");
    // Valid indexes are 0 to 19, so 20 is one past the end. It clears the earlier selection,
    // whereas an unknown capacity mode leaves the old one in place.
    rules.SelectPattern(20);
    EXPECT_EQ(rules.PatternIndex(), -1);
}

}  // namespace
}  // namespace drovask
