#pragma once
// The report of the fast probe (engine/capacity_probe.h): its opening, the findings of
// the search in words as they are made, and at the end, from what the search found and
// what could not be put back, the verdict, the usable size, the run's result and the
// event that tells the finding.
#include <cstdint>

#include "engine/capacity_probe.h"
#include "engine/capacity_search.h"
#include "engine/run_state.h"
#include "engine/test_result.h"
#include "platform/byte_range.h"

namespace drovask {

// The kind of device and its usable size in bytes.
struct TCapacityVerdict {
    TCapacityKind kind = ckGood;
    int64_t usableSize = 0;
};

// The verdict on what a search that ended with TSearchEnd::Found found.
TCapacityVerdict CapacityVerdictOf(const TCapacitySearchResult& found);

// The drive map and the bar over the announced size, the stage, and the opening line.
void ReportProbeStart(const TCapacitySettings& settings, int64_t announcedSize,
                      TActionContext& context);

// The log line of a finding.
void ReportProbeFinding(const TProbeFinding& finding, TActionContext& context);

// The end of the probe: the failure that ended the search, then (with the data kept)
// the data put back or each range that was not, then the verdict: the map past the
// usable size and the finding event. Fills report.
void ReportCapacityProbe(const TCapacitySettings& settings, const TCapacitySearchResult& found,
                         const TByteRangeSet& unrestored, uint64_t elapsedMs,
                         TCapacityReport& report, TTestResult& result, TActionContext& context);

}  // namespace drovask
