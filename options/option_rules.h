#pragma once
// The main window's options as a plain model: which access type, action, test
// variant and test length are selected, which are enabled, and which information
// labels are active. The window mirrors it; the console and the command line
// operate on it directly.
//
// Selecting an option that is not selected yet runs its handler, exactly as a click
// would; selecting the selected one changes nothing. The Select functions do not
// check the enabled state: a user cannot click a disabled option, and the command
// line checks it where it has to.
#include <cstdint>
#include <string>
#include <vector>

#include "options/option_values.h"
#include "run/action_table.h"

namespace drovask {

enum TTestLength { tlOnePass = 0, tlContinuous = 1, tlManual = 2, tlTillError = 3 };
enum TDevicePage { dpDrives = 0, dpDevices = 1 };

constexpr int kTestLengthCount = 4;

// "55", "AA", "00", the single-bit bytes, "FF", the single-zero bytes.
const std::vector<std::string>& PatternChoices();

class TOptionRules {
  public:
    // The design state: temporary file, write and read test, small pattern set, one
    // full pass; read test, low level initialization, save, load and erase disabled.
    TOptionRules();

    void SelectAccess(TAccessType access);
    void SelectAction(TAction action);
    void SelectVariant(TPatternVariant variant);
    void SelectTestLength(int index);

    TAccessType Access() const { return m_access; }
    TAction Action() const { return m_action; }
    TPatternVariant Variant() const { return m_variant; }
    int TestLength() const { return m_testLength; }

    // Every access type is available on this system.
    bool AccessEnabled(TAccessType) const { return true; }
    bool ActionEnabled(TAction action) const { return Offers(action, m_access); }
    bool VariantEnabled(TPatternVariant) const { return m_variantsEnabled; }
    // The capacity check's variant: the probe (the default) or the full test. On the
    // temporary file only a variant that needs no device is offered (the full test);
    // the choice made elsewhere stays.
    TCapacityMode CapacityMode() const {
        return m_access == TAccessType::TempFile && RowOf(m_capacityMode).needsDevice
                   ? TCapacityMode::FullTest
                   : m_capacityMode;
    }
    void SelectCapacityMode(TCapacityMode mode) { m_capacityMode = mode; }
    bool CapacityModeEnabled(TCapacityMode mode) const {
        return RowOf(m_action).variants == TVariantChoice::CapacityModes &&
               (!RowOf(mode).needsDevice || m_access != TAccessType::TempFile);
    }
    // Whether the fast probe (or the speed check) backs up every block it overwrites and
    // writes it back (the default). The capacity check's full test always destroys the data.
    bool KeepData() const { return m_keepData; }
    void SetKeepData(bool keep) { m_keepData = keep; }
    bool KeepDataChoiceEnabled() const {
        return RowOf(m_action).keepsDataChoice ||
               (RowOf(m_action).variants == TVariantChoice::CapacityModes &&
                CapacityMode() == TCapacityMode::Probe);
    }
    bool TestLengthEnabled(int index) const {
        return Valid(index, kTestLengthCount) && m_testLengthEnabled;
    }

    TDevicePage Page() const { return m_page; }

    // The information panel and the option fields that follow the selection.
    bool ReadSpeedEnabled() const { return m_readSpeedEnabled; }
    bool WriteSpeedEnabled() const { return m_writeSpeedEnabled; }
    bool CompletedCyclesEnabled() const { return m_testLengthEnabled; }
    bool TimingEnabled() const { return m_timingEnabled; }  // elapsed and remaining time
    bool PatternListEnabled() const { return m_patternListEnabled; }
    bool CyclesEnabled() const { return m_cyclesEnabled; }

    // The cycles field of "Manual", held to 1 .. 9999.
    int Cycles() const { return m_cycles; }
    void SetCycles(int64_t cycles);

    // The pattern list; -1 when no entry is selected.
    int PatternIndex() const { return m_patternIndex; }
    void SelectPattern(int index);
    std::string PatternText() const;

    bool ScrollLog() const { return m_scrollLog; }
    void SetScrollLog(bool on) { m_scrollLog = on; }

    // "Start!" is enabled while the list of the shown page has a selected entry and no
    // run is on.
    bool StartEnabled() const;
    void SetListCounts(int drives, int devices);
    // Whether each list has a selected entry (both have one unless told otherwise).
    void SetListSelections(bool driveSelected, bool deviceSelected) {
        m_driveSelected = driveSelected;
        m_deviceSelected = deviceSelected;
    }
    void SetRunning(bool running) { m_running = running; }

  private:
    static bool Valid(int index, int count) { return index >= 0 && index < count; }
    void AccessChanged();
    void ActionOrVariantChanged();
    void TestLengthChanged();

    TAccessType m_access = TAccessType::TempFile;
    TAction m_action = TAction::WriteTest;
    TPatternVariant m_variant = TPatternVariant::SmallSet;
    int m_testLength = tlOnePass;
    TCapacityMode m_capacityMode = TCapacityMode::Probe;
    bool m_keepData = true;

    bool m_variantsEnabled = true;
    bool m_testLengthEnabled = true;
    bool m_readSpeedEnabled = true;
    bool m_writeSpeedEnabled = true;
    bool m_timingEnabled = true;
    bool m_patternListEnabled = false;
    bool m_cyclesEnabled = false;

    TDevicePage m_page = dpDrives;
    int m_cycles = 1;
    int m_patternIndex = -1;
    bool m_scrollLog = true;

    int m_driveCount = 0;
    int m_deviceCount = 0;
    bool m_driveSelected = true;
    bool m_deviceSelected = true;
    bool m_running = false;
};

}  // namespace drovask
