#pragma once
// The console's exit status of a run; the run report holds it for the window's runs too.
#include "run/run_test.h"

namespace drovask {

enum TExitCode {
    kExitClean = 0,        // completed, no errors found
    kExitErrorsFound = 1,  // completed, errors found
    kExitFailed = 2,       // the target could not be opened, or the action failed
    kExitInterrupted = 3,  // stopped, or the question was declined
    kExitUsage = 64,
};

TExitCode ExitCodeOf(const TRunSummary& summary);

}  // namespace drovask
