#pragma once
// Applying the command line to the options and the target lists. It runs at the
// end of every refresh of the lists, so the options return to the switches (or to
// the defaults of absent switches) each time.
#include <functional>
#include <string>

#include "discovery/device_lists.h"
#include "options/option_rules.h"
#include "options/switches.h"

namespace drovask {

// What the command line sets beside the options.
// NotRemovable: only the lists /ALL fills hold the target (a fixed disk, a loop device).
enum class TStartProblem { None, NotFound, NotRemovable, NotMounted, ReadOnly };

struct TRunFlags {
    bool skipConfirmation = false;  // /SURE: no destruction question at "Start!"
    std::string imageFileName;      // /FILE: instead of the file dialog
    std::string mapFileName;        // /MAPFILE: a save's rescue map; empty: none
    int retries = 0;                // /RETRIES: rounds of reading bad sectors again
    std::string reportFile;         // /REPORT: the run report's file; empty: none
    bool quitAfterRun = false;      // /QUIT with /START: close after a successful run
    std::string logFileName;        // /LOG: every log line is appended to this file too
    // /LEVEL: of a .zim save, 1 to 9; 0 (absent) or any other value: the default, 9.
    int compressionLevel = 0;
    TStartProblem startProblem = TStartProblem::None;  // why the last /START found nothing
};

// Which refresh applies the command line. At start-up and after a replug every switch
// applies (absent ones with their defaults); a refresh the user asks for keeps the
// access type, action, variant, test length, pattern, cycles and the probe's keep-data
// choice the user set and applies the rest.
enum class TApplyScope { AllSwitches, KeepUserOptions };

struct TCommandLineHooks {
    // The error box (text, caption); the only message the command line shows.
    std::function<void(const std::string& text, const std::string& caption)> showError;
    // Queues a press of "Start!": it must run once the caller is idle again, never
    // from inside this call.
    std::function<void()> queueStart;
    // Optional: reads the lists as /ALL fills them, at once. Without /ALL, a /START that
    // names an entry only they hold is then "not removable" rather than "not found". The
    // window leaves it empty, as it reads its lists on a worker thread.
    std::function<TDeviceSnapshot()> collectWithAll;
};

// Every switch in its order: /ACCESS, /ACTION, /PATTERN, /TESTLEN, /NOSCROLL,
// /DELAYED, /TESTCOUNT, /DESTRUCTIVE, /SURE, /FILE, /QUIT, /START. /START names an entry of the
// shown page's list by its root path, device node ("/dev/sdb" or "sdb") or mount
// point, searched from the last entry to the first; on the device page an existing
// image file is added as its own entry.
void ApplyCommandLine(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                      TRunFlags& flags, const TCommandLineHooks& hooks,
                      TApplyScope scope = TApplyScope::AllSwitches);

// Refills both lists (honouring /ALL and /NOWMI), lets "Start!" follow them and
// applies the command line.
void RefreshDeviceLists(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                        TRunFlags& flags, const TCommandLineHooks& hooks,
                        TApplyScope scope = TApplyScope::AllSwitches);

// The second half of a refresh whose sources were read elsewhere (on a worker thread).
void ApplyRefresh(const TDeviceSnapshot& snapshot, const TSwitches& switches, TOptionRules& rules,
                  TDeviceLists& lists, TRunFlags& flags, const TCommandLineHooks& hooks,
                  TApplyScope scope);

// The drive list follows the access type, and "Start!" the lists: enabled while the
// shown page's list has a selected entry.
void FollowAccessAndLists(TOptionRules& rules, TDeviceLists& lists);

// The index of the entry that /START's value names, searched from the last entry;
// -1 when none does.
int FindStartEntry(const TChoiceList& list, const std::string& name);

}  // namespace drovask
