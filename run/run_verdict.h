#pragma once
// The plain answer under the drive map after a run: one line made from the run's events
// and its final result, in the colour of the result. "No errors: 32,768.00 MB read and
// verified", "Counterfeit: holds 8,192.00 MB of the 262,144.00 MB it announces",
// "3 unreadable areas, 1.20 MB", "Stopped after 40 %", "The device went away".
#include <cstdint>
#include <string>

#include "engine/pattern_variant.h"
#include "engine/run_events.h"
#include "run/action_table.h"

namespace drovask {

enum class TVerdictTone { Good, Bad, Neutral };

struct TVerdict {
    std::string text;
    TVerdictTone tone = TVerdictTone::Neutral;
    bool operator==(const TVerdict&) const = default;
};

class TVerdictBuilder {
  public:
    // A new run of this action begins: what the last one saw is forgotten.
    void Start(TAction action, TPatternVariant variant);
    void OnEvent(const TRunEvent& event);
    // How far the pass in progress had come, in per cent, when the run ended.
    void SetPercentDone(int percent) { m_percent = percent; }
    // The size of the target as the run opened it: what a run without errors went over.
    void SetTargetSize(int64_t bytes) { m_targetSize = bytes; }
    // The run could not open its target (no final event comes): the system's text.
    void SetOpenFailure(const std::string& reason) { m_openFailure = reason; }

    // Empty text while no run has ended since Start.
    TVerdict Verdict() const;

  private:
    struct TAreas {
        int64_t count = 0;
        int64_t bytes = 0;
    };
    std::string AreasText() const;
    std::string DoneText() const;

    TAction m_action = TAction::ReadTest;
    TPatternVariant m_variant = TPatternVariant::SmallSet;
    bool m_ended = false;
    uint8_t m_status = trOk;
    std::string m_message;
    std::string m_openFailure;
    int m_percent = 0;
    int64_t m_targetSize = 0;
    int32_t m_passes = 0;
    bool m_capacityFound = false;
    TCapacityKind m_capacity = ckGood;
    int64_t m_usable = 0;
    int64_t m_announced = 0;
    TAreas m_unreadable, m_unwritable, m_mismatched;
};

}  // namespace drovask
