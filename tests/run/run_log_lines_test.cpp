/*
 * Checks the text that ActionText builds from a run's options, first in its built-in English and
 * then through a lookup that stands in for a language. The lookup is set with SetTextLookup and
 * not handed to ActionText, so it is state that outlives the call and has to be taken away again
 * once the text is made.
 */
#include "run/run_log_lines.h"

#include <gtest/gtest.h>

#include "tests/support/run_options_for.h"
#include "text/translate.h"

namespace drovask {
namespace {

using testing::RunOptionsFor;

// The name that opens a run's log: the action's name from its row, its variant and
// the test length of an action that repeats by it.
TEST(RunLogLines, EachActionIsNamedWithItsVariantAndTestLength) {
    // Empty braces give an enum its zero value; the rows use them where the expected text names no
    // variant or mode.
    struct Case {
        TAction action;
        TPatternVariant variant;
        TCapacityMode mode;
        bool keepData;
        // 1 is one full pass, 0 runs until stopped, -1 until the first error, and a larger number
        // counts cycles. The delayed write row passes 3, yet its text names no length.
        int32_t passCount;
        const char* text;
    } const cases[] = {
        {TAction::ReadTest, {}, {}, true, 1, "Read stability test (one full pass)"},
        {TAction::ReadTest, {}, {}, true, 0, "Read stability test (until stopped)"},
        {TAction::WriteTest,
         TPatternVariant::SmallSet,
         {},
         true,
         1,
         "Write and read test (small pattern set, one full pass)"},
        {TAction::WriteTest,
         TPatternVariant::FullSet,
         {},
         true,
         3,
         "Write and read test (full pattern set, 3 cycles)"},
        {TAction::WriteTest,
         TPatternVariant::DelayedWrite,
         {},
         true,
         3,
         "Write and read test (write pattern AAh)"},
        {TAction::WriteTest,
         TPatternVariant::DelayedVerify,
         {},
         true,
         -1,
         "Write and read test (verify pattern AAh, until first error found)"},
        {TAction::PartEdit, {}, {}, true, 1, "Low level initialization"},
        {TAction::Save, {}, {}, true, 1, "Save image"},
        {TAction::Load, {}, {}, true, 1, "Load image"},
        {TAction::Erase, {}, {}, true, 2, "Full erase (2 cycles)"},
        {TAction::Capacity,
         {},
         TCapacityMode::Probe,
         true,
         1,
         "Capacity check (fast probe, the data kept)"},
        {TAction::Capacity,
         {},
         TCapacityMode::Probe,
         false,
         1,
         "Capacity check (fast probe, the data not kept)"},
        {TAction::Capacity, {}, TCapacityMode::FullTest, true, 1, "Capacity check (full test)"},
    };
    for (const Case& c : cases) {
        TRunOptions options = RunOptionsFor(TAccessType::Physical, "/dev/sdx", c.action, c.variant,
                                            c.passCount, 0xAA);
        // RunOptionsFor takes neither of these, so they are set afterwards; keepData shows only in
        // the texts of the fast probe.
        options.capacityMode = c.mode;
        options.keepData = c.keepData;
        EXPECT_EQ(ActionText(options), c.text) << c.text;
    }
}

// A language names the action in the log under the log's own key, not the button's.
TEST(RunLogLines, TheLogNamesAnActionUnderItsOwnKey) {
    SetTextLookup([](const std::string& key, std::string& text) {
        if (key == "tstActionErase")
            text = "Vollständiges Löschen";
        else if (key == "rbErase")
            text = "Vollständig löschen";
        else if (key == "tstOnePass")
            text = "ein Durchgang";
        else
            return false;
        return true;
    });
    const std::string text =
        ActionText(RunOptionsFor(TAccessType::Physical, "/dev/sdx", TAction::Erase, {}, 1));
    // Taken away before the check, so that the lookup does not reach later tests in the same
    // process.
    SetTextLookup({});
    EXPECT_EQ(text, "Vollständiges Löschen (ein Durchgang)");
}

}  // namespace
}  // namespace drovask
