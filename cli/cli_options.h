#pragma once
// The console's reading of the program's switches into the options of one run.
#include <string>

#include "discovery/switches.h"
#include "run/run_options.h"

namespace drovask {

struct TCliOptions {
    TRunOptions run;
    bool skipConfirmation = false;  // /SURE
    bool showHelp = false;          // --help
    bool demo = false;              // --demo: the built-in scratch image
    std::string start;              // /START as given
    std::string usageError;         // not empty: the switches cannot make a run
};

// The pattern list of the delayed write and verify, in the order the window lists it.
extern const char* const kPatternList[20];

TCliOptions ParseCliOptions(const TSwitches& switches);

// The target of the run named by /START: for the temporary file, the mount point of
// the volume holding the path; otherwise the path itself. Empty when not found.
std::string ResolveStartTarget(TAccessType access, const std::string& start);

}  // namespace drovask
