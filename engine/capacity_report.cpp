/*
 * Turns the progress and outcome of a capacity search into log lines, colours on the drive map, a
 * filled report and a final verdict. CapacityProbe calls ReportProbeStart before the search,
 * passes ReportProbeFinding to it as the sink for findings, and calls ReportCapacityProbe once the
 * data has been put back. The three share the view and the map of the context; the test result is
 * touched by the last one alone. A verdict is given only for a search that ran to its end.
 */
#include "engine/capacity_report.h"

#include <algorithm>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int64_t kSector = kTagSectorSize;

// Rounds down, so anything below 1 MiB is shown as 0.
int64_t MiB(int64_t bytes) {
    return bytes / 1048576;
}

// The sectors past the usable size are errors on the map.
void MarkPastUsable(int64_t usable, TDriveMap& map) {
    // At least a sector per step, so the loop advances even when a map block is smaller than that.
    const int64_t step = std::max<int64_t>(map.UnitsPerBlock(), kSector);
    // The test on usable keeps a good device unmarked. The bound runs one step past Max and the
    // position is clamped, so the last block is reached too: with usable 4096, Max 16384, step
    // 4096 and 512-byte sectors, the positions are 4608, 8704, 12800 and 16384.
    for (int64_t end = usable + kSector; usable < map.Max() && end < map.Max() + step; end += step)
        map.BlockAt(std::min(end, map.Max())).SetColor(LogicalError);
}

}  // namespace

std::string CapacityKindName(TCapacityKind kind) {
    switch (kind) {
        case ckGood:
            return Translate("tstCapKindGood", "good");
        case ckLimbo:
            return Translate("tstCapKindLimbo", "limbo (writes past the real capacity are lost)");
        case ckWraparound:
            return Translate("tstCapKindWrap",
                             "wraparound (writes past the real capacity wrap onto the start)");
        case ckChain:
            return Translate("tstCapKindChain", "chain (addresses wrap above the real capacity)");
        case ckDamaged:
            // Shares the return below the switch, which also answers for a value outside the enum.
            break;
    }
    return Translate("tstCapKindDamaged", "damaged (the first sector does not keep its data)");
}

// The order of the tests matters: a first sector that lost its data makes the other figures
// meaningless, and a wrap rules out good and limbo. For a period of 8 GiB, 8 GiB of good bytes is
// a wraparound and 4 GiB a chain. The comparisons are exact, so without a wrap a single sector
// short of the announced size already means limbo.
TCapacityVerdict CapacityVerdictOf(const TCapacitySearchResult& found) {
    if (!found.firstSectorKept)
        return {ckDamaged, 0};
    if (found.wrapPeriod > 0)
        return {found.goodBytes == found.wrapPeriod ? ckWraparound : ckChain, found.goodBytes};
    return {found.goodBytes == found.announcedSize ? ckGood : ckLimbo, found.goodBytes};
}

// CapacityProbe passes a size already cut to whole sectors, and the map takes it as its maximum:
// with 512-byte sectors, 1000000 bytes arrive as 999936.
void ReportProbeStart(const TCapacitySettings& settings, int64_t announcedSize,
                      TActionContext& context) {
    TDriveMap& map = context.driveMap;
    RunView& view = context.view;
    map.SetMinUnitPerBlock(kSector);
    map.SetMax(announcedSize);
    map.ResetBlocks();
    view.SetProgressMax(CapacityProgressMax(announcedSize));
    view.SetProgress(0);
    view.SetLabel(TLabel::Stage, Translate("tstCapProbing", "Probing capacity"));
    // The figure in KB is the upper bound for these settings, not what the run will really hold.
    view.AppendLog(
        settings.keepData
            ? SafeFormat(Translate("tstCapProbeStartKeep",
                                   "Capacity probe of %d bytes announced (%d MB); the data "
                                   "is kept: up to %d KB are held in memory and written back."),
                         {announcedSize, MiB(announcedSize),
                          CapacityBackupBound(settings, announcedSize) / 1024})
            : SafeFormat(Translate("tstCapProbeStartDestroy",
                                   "Capacity probe of %d bytes announced (%d MB); the data "
                                   "is not kept."),
                         {announcedSize, MiB(announcedSize)}),
        kLogBlack);
}

// Logs in black and leaves the test result alone, because a finding made during the search is not
// yet a verdict.
void ReportProbeFinding(const TProbeFinding& finding, TActionContext& context) {
    std::string line;
    switch (finding.kind) {
        case TProbeFinding::Kind::Holds:
            line = SafeFormat(Translate("tstCapHolds", "Offset %.8xh holds %s."),
                              {finding.at, TagFindingText(finding.check)});
            break;
        case TProbeFinding::Kind::Wrap:
            line = SafeFormat(Translate("tstCapWrapFound",
                                        "Addresses wrap: offset %.8xh reads the tag of offset "
                                        "%.8xh (period %d bytes)."),
                              {finding.at, finding.check.offset, finding.period});
            break;
        case TProbeFinding::Kind::CacheAnswered:
            line = SafeFormat(Translate("tstCapCacheAnswered",
                                        "Offset %.8xh read back right at once but not after %d "
                                        "MB more were written: the device answers from a "
                                        "cache, so each round now writes %d MB before it "
                                        "reads."),
                              {finding.at, MiB(finding.regionBytes), MiB(finding.regionBytes)});
            break;
    }
    context.view.AppendLog(line, kLogBlack);
}

// The figures are copied first, so a stopped or failed probe still reports its rounds, time and
// unrestored ranges while complete keeps the false it was reset to.
void ReportCapacityProbe(const TCapacitySettings& settings, const TCapacitySearchResult& found,
                         const TByteRangeSet& unrestored, uint64_t elapsedMs,
                         TCapacityReport& report, TTestResult& result, TActionContext& context) {
    report.announcedSize = found.announcedSize;
    report.backupBytes = settings.keepData ? CapacityBackupBound(settings, found.announcedSize) : 0;
    report.heldBytes = found.heldBytes;
    report.rounds = found.rounds;
    report.wrapPeriod = found.wrapPeriod;
    report.elapsedMs = elapsedMs;
    report.unrestored = unrestored.Ranges();

    // The failure of the search is reported before those of the restore, in the order they
    // happened.
    if (found.failure)
        Report(*found.failure, result, context);
    if (settings.keepData) {
        if (report.unrestored.empty())
            context.view.AppendLog(
                Translate("tstCapDataBack", "The data of the device was put back."), kLogBlack);
        // Each range becomes an event of its own, and a range that only failed the comparison
        // after the restore is reported as a write failure as well.
        for (const TByteRange& range : report.unrestored)
            Report(ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to), result,
                   context);
    }
    // Applies only while the status is still trOk, so an error already recorded is not hidden by
    // the stop.
    if (context.state.StopRequested && result.Status == trOk)
        result.Status = trInterrupted;
    // Depends on how the search ended, not on the stop flag: a stop that came only while the data
    // went back still gets its verdict.
    if (found.end != TSearchEnd::Found)
        return;

    const TCapacityVerdict verdict = CapacityVerdictOf(found);
    report.complete = true;
    report.kind = verdict.kind;
    report.usableSize = verdict.usableSize;
    // Does nothing for a good device, whose usable size equals the maximum of the map.
    MarkPastUsable(verdict.usableSize, context.driveMap);
    TRunEvent finding;
    finding.type = TRunEventType::Capacity;
    finding.capacity = verdict.kind;
    finding.usableSize = verdict.usableSize;
    finding.announcedSize = found.announcedSize;
    finding.wrapPeriod = found.wrapPeriod;
    finding.durationMs = elapsedMs;
    Report(finding, result, context);
}

}  // namespace drovask
