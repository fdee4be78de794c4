/*
 * Keeps the choices for a test consistent: a new access, action, variant or test length is stored,
 * and a handler then works out which controls are enabled. Changes run one way, from access to
 * action and variant, then to test length and cycles, each handler calling the next one down. For
 * these four, an index that is out of range or already current changes nothing.
 */
#include "discovery/option_rules.h"

namespace drovask {

const std::vector<std::string>& PatternChoices() {
    static const std::vector<std::string> choices = {
        "55", "AA", "00", "01", "02", "04", "08", "10", "20", "40",
        "80", "FF", "FE", "FD", "FB", "F7", "EF", "DF", "BF", "7F",
    };
    return choices;
}

TOptionRules::TOptionRules() = default;

void TOptionRules::SelectAccess(int index) {
    if (!Valid(index, kAccessTypeCount) || index == m_access)
        return;
    m_access = index;
    AccessChanged();
}

void TOptionRules::SelectAction(int index) {
    if (!Valid(index, kActionCount) || index == m_action)
        return;
    m_action = index;
    ActionOrVariantChanged();
}

// A variant can be chosen under any action. It is kept, but the flags ignore it until the action
// is the write test.
void TOptionRules::SelectVariant(int index) {
    if (!Valid(index, kVariantCount) || index == m_variant)
        return;
    m_variant = index;
    ActionOrVariantChanged();
}

void TOptionRules::SelectCapacityMode(int index) {
    if (Valid(index, kCapacityModeCount))
        m_capacityMode = index;
}

void TOptionRules::SelectTestLength(int index) {
    if (!Valid(index, kTestLengthCount) || index == m_testLength)
        return;
    m_testLength = index;
    TestLengthChanged();
}

// Every change of access resets the action, even where the old one would still be allowed. If the
// new action is already current, SelectAction returns early; the flags of ActionOrVariantChanged
// then stay right because they do not depend on the access.
void TOptionRules::AccessChanged() {
    const bool physical = m_access == atPhysical;
    const bool tempFile = m_access == atTempFile;
    m_page = physical ? dpDevices : dpDrives;
    m_actionEnabled[taPartEdit] = physical;
    m_actionEnabled[taReadTest] = !tempFile;
    // The handler always lands on an enabled action.
    SelectAction(tempFile ? taWriteTest : taReadTest);
    m_actionEnabled[taSave] = !tempFile;
    m_actionEnabled[taLoad] = !tempFile;
    m_actionEnabled[taErase] = !tempFile;
}

void TOptionRules::ActionOrVariantChanged() {
    const bool writeTest = m_action == taWriteTest;
    const bool capacity = m_action == taCapacity;
    const bool delayedWrite = writeTest && m_variant == tvDelayedWrite;
    const bool delayedVerify = writeTest && m_variant == tvDelayedVerify;
    m_variantsEnabled = writeTest;
    // In a write test tvDelayedWrite enables only the write speed and tvDelayedVerify only the
    // read speed.
    m_readSpeedEnabled = m_action == taReadTest || (writeTest && m_variant != tvDelayedWrite) ||
                         m_action == taSave || capacity;
    m_writeSpeedEnabled = (writeTest && m_variant != tvDelayedVerify) || m_action == taLoad ||
                          m_action == taErase || capacity;
    m_testLengthEnabled = !(m_action == taPartEdit || m_action == taSave || m_action == taLoad ||
                            delayedWrite || capacity);
    m_timingEnabled = m_action != taPartEdit;
    m_patternListEnabled = delayedWrite || delayedVerify;
    // Must come after m_testLengthEnabled is set, because it reads it.
    TestLengthChanged();
}

void TOptionRules::TestLengthChanged() {
    m_cyclesEnabled = m_testLengthEnabled && m_testLength == tlManual;
}

void TOptionRules::SetCycles(int64_t cycles) {
    m_cycles = ClampCycles(cycles);
}

void TOptionRules::SelectPattern(int index) {
    // A bad index clears the pattern instead of keeping the old one.
    m_patternIndex = Valid(index, static_cast<int>(PatternChoices().size())) ? index : -1;
}

std::string TOptionRules::PatternText() const {
    return m_patternIndex < 0 ? std::string() : PatternChoices()[m_patternIndex];
}

bool TOptionRules::StartEnabled() const {
    if (m_running)
        return false;
    // Only the page in use counts: a selected drive does not enable the start on the device page.
    if (m_page == dpDrives)
        return m_driveCount > 0 && m_driveSelected;
    return m_deviceCount > 0 && m_deviceSelected;
}

void TOptionRules::SetListCounts(int drives, int devices) {
    m_driveCount = drives;
    m_deviceCount = devices;
}

}  // namespace drovask
