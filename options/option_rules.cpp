/*
 * Keeps the enabled flags in step with the selected options through a chain of handlers. A new
 * access type sets the page and selects an action, a new action or variant recomputes the flags
 * from the action table, and the cycles field is settled last. Selecting the current value returns
 * early without recomputing, so the member defaults in the class must already agree with one
 * another.
 */
#include "options/option_rules.h"

namespace drovask {

const std::vector<std::string>& PatternChoices() {
    static const std::vector<std::string> choices = {
        "55", "AA", "00", "01", "02", "04", "08", "10", "20", "40",
        "80", "FF", "FE", "FD", "FB", "F7", "EF", "DF", "BF", "7F",
    };
    return choices;
}

TOptionRules::TOptionRules() = default;

void TOptionRules::SelectAccess(TAccessType access) {
    if (access == m_access)
        return;
    m_access = access;
    AccessChanged();
}

void TOptionRules::SelectAction(TAction action) {
    if (action == m_action)
        return;
    m_action = action;
    ActionOrVariantChanged();
}

void TOptionRules::SelectVariant(TPatternVariant variant) {
    if (variant == m_variant)
        return;
    m_variant = variant;
    ActionOrVariantChanged();
}

void TOptionRules::SelectTestLength(int index) {
    if (!Valid(index, kTestLengthCount) || index == m_testLength)
        return;
    m_testLength = index;
    TestLengthChanged();
}

void TOptionRules::AccessChanged() {
    // If that first action is already selected, SelectAction returns at once and no flag is
    // recomputed. This works because the stored flags depend on action, variant and test length;
    // one that depended on access would need its own update here.
    m_page = m_access == TAccessType::Physical ? dpDevices : dpDrives;
    // The handler always lands on an enabled action.
    SelectAction(FirstActionOn(m_access));
}

void TOptionRules::ActionOrVariantChanged() {
    const TActionRow& row = RowOf(m_action);
    const bool patternVariants = row.variants == TVariantChoice::PatternVariants;
    m_variantsEnabled = patternVariants;
    m_readSpeedEnabled = ShowsReadSpeed(m_action, m_variant);
    m_writeSpeedEnabled = ShowsWriteSpeed(m_action, m_variant);
    m_testLengthEnabled = RepeatsByTestLength(m_action, m_variant);
    m_timingEnabled = row.timed;
    // The delayed variants write or verify the one byte chosen in the list.
    m_patternListEnabled = patternVariants && (m_variant == TPatternVariant::DelayedWrite ||
                                               m_variant == TPatternVariant::DelayedVerify);
    // Must come last, since the cycles field depends on the m_testLengthEnabled value just
    // computed.
    TestLengthChanged();
}

void TOptionRules::TestLengthChanged() {
    m_cyclesEnabled = m_testLengthEnabled && m_testLength == tlManual;
}

void TOptionRules::SetCycles(int64_t cycles) {
    m_cycles = ClampCycles(cycles);
}

void TOptionRules::SelectPattern(int index) {
    // With 20 choices, 0 to 19 are kept; 20 or a negative index clears the selection.
    m_patternIndex = Valid(index, static_cast<int>(PatternChoices().size())) ? index : -1;
}

std::string TOptionRules::PatternText() const {
    return m_patternIndex < 0 ? std::string() : PatternChoices()[m_patternIndex];
}

bool TOptionRules::StartEnabled() const {
    if (m_running)
        return false;
    if (m_page == dpDrives)
        return m_driveCount > 0 && m_driveSelected;
    return m_deviceCount > 0 && m_deviceSelected;
}

void TOptionRules::SetListCounts(int drives, int devices) {
    m_driveCount = drives;
    m_deviceCount = devices;
}

}  // namespace drovask
