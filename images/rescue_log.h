#pragma once
// The end of a save as the user reads it: each unreadable range, and what the image
// misses, with the map file's totals in the terms of GNU ddrescue's status.
#include <string>

#include "engine/run_events.h"
#include "engine/run_state.h"
#include "engine/test_result.h"
#include "images/rescue_map.h"

namespace drovask {

TRescueTotals TotalsOf(const TRescueMap& map);

// Each bad area found so far: one red line and one error each.
void ReportBadAreas(const TRescueMap& map, int readError, TTestResult& result,
                    TActionContext& context);

// What the image misses and, with a map file, what is left to read; nothing for an image
// that holds every byte without a map file. The totals go to the view as a Rescue event
// (the report). mapFileSaved: the map file on the medium holds where the run got to (its last
// save did not fail), so the same command goes on from there.
enum class TImageOnMedium {
    Written,      // every write, and the sync at the end, went through
    NothingRead,  // the map said the rescue was finished: this run put nothing into the image
    MayMiss,      // a sync of the image or a save of its map file failed
};
void LogRescueSummary(const TRescueMap& map, int passes, const std::string& mapFile,
                      bool mapFileSaved, TActionContext& context,
                      TImageOnMedium image = TImageOnMedium::Written);

// For a load: when a map file lies beside the image (its name with ".map" added) and
// says that bytes of it were never read from the device, the line that says how many
// (they hold zeros and are written as zeros); a map file there that cannot be read is
// named too; empty otherwise.
std::string NeverReadNote(const std::string& imageFile);

}  // namespace drovask
