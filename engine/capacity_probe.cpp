#include "engine/capacity_probe.h"

#include <algorithm>

#include "engine/capacity_report.h"
#include "engine/capacity_search.h"
#include "engine/capacity_tag.h"
#include "engine/clock.h"
#include "engine/stream_steps.h"
#include "engine/undo_journal.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// The most sectors one search holds: each round leaves at most a (k - 1)th of its span,
// plus one, in doubt, and the last takes every sector of a span up to together.
int64_t SearchSectorsBound(int sectorsPerRound, int64_t together, int64_t size) {
    const int64_t k = std::max(sectorsPerRound, 3);
    const int64_t last = std::max(k, together);
    int64_t sectors = 0;
    for (int64_t span = size / kTagSectorSize; span > last; span = span / (k - 1) + 1)
        sectors += k;
    return sectors + last;
}

}  // namespace

int64_t CapacitySectorsTogether(const TCapacitySettings& settings, int64_t size) {
    // A 32nd of the region: as many sectors written and read in one transfer cost
    // about what one more round of single sectors would.
    return std::clamp<int64_t>(std::min(settings.cacheFlushBytes, size) / 32 / kTagSectorSize, 1,
                               1048576 / kTagSectorSize);
}

int64_t CapacityBackupBound(const TCapacitySettings& settings, int64_t size) {
    // The region, two searches of rounds read back at once (a second follows a wrap
    // found late), and one of rounds that empty the cache (after a cache answered).
    return std::min(settings.cacheFlushBytes / kTagSectorSize * kTagSectorSize, size) +
           (2 * SearchSectorsBound(settings.sectorsPerQuickRound,
                                   CapacitySectorsTogether(settings, size), size) +
            SearchSectorsBound(settings.sectorsPerRound, 0, size)) *
               kTagSectorSize;
}

namespace {

// Newest first, so the region last: its record was taken before anything was written,
// so it is what the device held. The region is then read back. Nothing more is
// written to a device that went. The bytes that could not be put back.
TByteRangeSet PutDataBack(UndoJournalTarget& journal, Target& target,
                          const TCapacitySearchResult& found) {
    if (found.end == TSearchEnd::DeviceGone)
        return journal.Kept();
    const TByteRange region{0, found.regionBytes};
    TByteRangeSet unrestored = journal.WriteBack(region, true);
    if (!found.regionPutBack)
        unrestored.Add(journal.WriteBack(region));
    target.Flush();
    unrestored.Add(journal.Compare(region));
    return unrestored;
}

}  // namespace

void CapacityProbe(Target* handle, int64_t size, const TCapacitySettings& settings,
                   TCapacityReport& report, TTestResult& result, TActionContext& context) {
    report = TCapacityReport{};
    if (!handle) {
        SetInvalidHandle(result);
        return;
    }
    if (size < kTagSectorSize) {
        result.Status = trInvalidHandle;
        result.ErrorCount = 0;
        result.Message = SafeFormat(
            Translate("tstCapTooSmall",
                      "The target holds %d bytes, less than one sector: the capacity probe "
                      "needs at least %d bytes."),
            {size, kTagSectorSize});
        return;
    }
    ClearResult(result);
    const uint64_t started = context.clock.NowMs();
    ReportProbeStart(settings, size / kTagSectorSize * kTagSectorSize, context);
    UndoJournalTarget journal(*handle, settings.journal);
    const TFindingSink told = [&context](const TProbeFinding& finding) {
        ReportProbeFinding(finding, context);
    };
    const TCapacitySearchResult found = SearchCapacity(
        *handle, settings.keepData ? &journal : nullptr, size, settings, context, told);
    TByteRangeSet unrestored;
    if (settings.keepData)
        unrestored = PutDataBack(journal, *handle, found);
    // A stop that came while the data went back ends the run as stopped, once it is back.
    if (journal.StopCame())
        context.state.StopRequested = true;
    ReportCapacityProbe(settings, found, unrestored, context.clock.NowMs() - started, report,
                        result, context);
}

}  // namespace drovask
