#pragma once
// The search of the fast probe (engine/capacity_probe.h): where its tags go and what
// they read back. It tags the first sector, reads through the addresses that may wrap
// onto it, runs the rounds that narrow down the good sectors, confirms them past a
// cache, and returns what it found; the probe's report (engine/capacity_report.h)
// words the verdict, and the undo journal (engine/undo_journal.h) that the search
// writes through keeps what it overwrites.
//
// The search shows its work on the drive map and the progress bar as it goes, and
// hands each finding to the report the moment it is made, so that the log tells it in
// order. It reports no failure itself: a failure ends the search and is returned.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/block_size.h"
#include "engine/capacity_probe.h"
#include "engine/capacity_tag.h"
#include "engine/run_events.h"
#include "engine/run_state.h"

namespace drovask {

class Target;
class UndoJournalTarget;

// How the search ended.
enum class TSearchEnd {
    Found,       // the good sectors are known: the report gives the verdict
    Stopped,     // a stop request, or a stop signal that interrupted a transfer
    Failed,      // a step of the probe failed: failure holds it
    DeviceGone,  // a transfer showed the device gone: failure holds it
};

// A finding told in the log as the search makes it.
struct TProbeFinding {
    enum class Kind {
        Holds,          // the sector at `at` does not hold its own tag but `check`
        Wrap,           // `at` reads the tag of check.offset: the addresses wrap at `period`
        CacheAnswered,  // `at` read right at once but not after `regionBytes` more were written
    };
    Kind kind = Kind::Holds;
    int64_t at = 0;
    TTagCheck check;
    int64_t period = 0;
    int64_t regionBytes = 0;
};

using TFindingSink = std::function<void(const TProbeFinding&)>;

struct TCapacitySearchResult {
    TSearchEnd end = TSearchEnd::Stopped;
    int64_t announcedSize = 0;    // bytes, in whole sectors
    bool firstSectorKept = true;  // Found: false when the first sector loses its tag
    int64_t goodBytes = 0;        // Found: the sectors from the start that keep their tags
    int64_t wrapPeriod = 0;       // bytes; 0 when no address wraps (or none was seen yet)
    int rounds = 0;
    std::optional<TRunEvent> failure;  // Failed, DeviceGone
    // With the data kept: the most the journal held at once, and how the region at the
    // start of the device ended: written back early, and nothing written over it since.
    int64_t heldBytes = 0;
    int64_t regionBytes = 0;
    bool regionPutBack = false;
};

// The range of the progress bar that the search moves, over the announced size.
inline int64_t CapacityProgressMax(int64_t announcedSize) {
    return std::max<int64_t>(announcedSize / kProgressUnit, 1);
}

// Searches target of size bytes; with journal (the data kept), through it.
TCapacitySearchResult SearchCapacity(Target& target, UndoJournalTarget* journal, int64_t size,
                                     const TCapacitySettings& settings, TActionContext& context,
                                     const TFindingSink& told);

}  // namespace drovask
