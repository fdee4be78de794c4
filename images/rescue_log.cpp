/*
 * Puts the state of a rescue map into words and events for the user, without changing the map. At
 * the end of a save, each bad area is reported as a read failure, then a summary gives the byte
 * totals, once as an event and again as log lines. TotalsOf supplies the numbers for both. For a
 * load, a separate path reads the map file beside the image and returns a note as text, leaving it
 * to the caller to show it.
 */
#include "images/rescue_log.h"

#include <cerrno>

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "images/map_file.h"
#include "images/rescue_save.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

// The areas cover [0, size) without gaps or overlap, so the lengths added here sum to map.Size().
// The caller fills in passes and mapFile, which the map does not know.
TRescueTotals TotalsOf(const TRescueMap& map) {
    TRescueTotals totals;
    for (const TArea& area : map.Areas()) {
        switch (area.status) {
            case TAreaStatus::Finished:
                totals.finished += area.Size();
                break;
            case TAreaStatus::NonTried:
                totals.nonTried += area.Size();
                break;
            case TAreaStatus::NonTrimmed:
                totals.nonTrimmed += area.Size();
                break;
            case TAreaStatus::NonScraped:
                totals.nonScraped += area.Size();
                break;
            case TAreaStatus::Bad:
                totals.bad += area.Size();
                // Counts ranges, not sectors: the map merges neighbours of one status, so eight
                // failed sectors in a row add 1.
                ++totals.badAreas;
                break;
        }
    }
    return totals;
}

void ReportBadAreas(const TRescueMap& map, int readError, TTestResult& result,
                    TActionContext& context) {
    // The map keeps no error code per area, so all areas get the one code passed in. That code can
    // be 0 while bad areas exist, as when they came from a resumed map file; EIO then stands in.
    for (const TArea& area : map.AreasOf(TAreaStatus::Bad))
        Report(ChunkFailure(TFailure::Read, area.from, area.to, readError != 0 ? readError : EIO),
               result, context);
}

void LogRescueSummary(const TRescueMap& map, int passes, const std::string& mapFile,
                      bool mapFileSaved, TActionContext& context, TImageOnMedium image) {
    RunView& view = context.view;
    TRescueTotals totals = TotalsOf(map);
    totals.passes = passes;
    totals.mapFile = mapFile;
    TRunEvent event;
    event.type = TRunEventType::Rescue;
    event.rescue = totals;
    // Sent before the early return below, so the totals go out even when the log stays silent.
    Report(event, context);
    // Counts bad bytes too. With size 1000, 900 finished and 40 bad, 100 are missing: 40
    // unreadable and 60 not read yet.
    const int64_t missing = map.Size() - totals.finished;
    if (missing == 0 && mapFile.empty())
        return;
    if (missing > 0)
        view.AppendLog(SafeFormat(Translate("tstRescueMissing",
                                            "The image misses %d bytes, which hold zeros: %d "
                                            "unreadable, %d not read yet."),
                                  {missing, totals.bad, missing - totals.bad}),
                       kLogBlack);
    else if (image == TImageOnMedium::Written)
        view.AppendLog(Translate("tstRescueWhole", "The image holds every byte of the device."),
                       kLogBlack);
    // (NothingRead: the map file's "finished" was said before the run.)
    if (image == TImageOnMedium::MayMiss)
        view.AppendLog(SafeFormat(Translate("tstRescueMayMiss",
                                            "The image may miss any of the %d bytes read: "
                                            "writing it or its map file to the medium failed."),
                                  {totals.finished}),
                       kLogRed);
    view.AppendLog(SafeFormat(Translate("tstRescueTotals",
                                        "Rescued %d bytes; non-tried %d, non-trimmed %d, "
                                        "non-scraped %d, bad-sector %d bytes in %d areas."),
                              {totals.finished, totals.nonTried, totals.nonTrimmed,
                               totals.nonScraped, totals.bad, totals.badAreas}),
                   kLogBlack);
    // Bad bytes alone do not bring this hint: at least one byte must still wait for a pass, and
    // the last map save must have succeeded, or the file would not hold the place to go on from.
    if (!mapFile.empty() && mapFileSaved && missing > totals.bad)
        view.AppendLog(SafeFormat(Translate("tstRescueGoOn",
                                            "The map file %s keeps where the rescue got to: "
                                            "the same command goes on from there."),
                                  {mapFile}),
                       kLogBlack);
}

std::string NeverReadNote(const std::string& imageFile) {
    const std::string mapFile = MapFileBeside(imageFile);
    const TMapFileLoad load = LoadMapFile(mapFile);
    // An image without a map file is an ordinary case and gets no note; other load errors do.
    if (!load.map && load.error == ENOENT)
        return {};
    // Whatever it was meant to say about the image is unknown: not a word would hide that.
    if (!load.map)
        return SafeFormat(
            Translate("tstLoadMapUnreadable",
                      "The map file %s beside the image cannot be read (%s): "
                      "what it says about bytes of this image that were never "
                      "read from its device is not known."),
            {mapFile, load.problem.empty() ? SystemErrorText(load.error) : load.problem});
    // Everything but Finished counts, bad areas included, since the image holds no device data for
    // them either.
    const int64_t neverRead = load.map->Size() - load.map->Total(TAreaStatus::Finished);
    if (neverRead <= 0)
        return {};
    return SafeFormat(Translate("tstLoadNeverRead",
                                "The map file %s says that %d bytes of this image were never "
                                "read from its device: they are written as zeros."),
                      {mapFile, neverRead});
}

}  // namespace drovask
