/*
 * Reduces a run's summary to one exit code; a target that did not open decides first.
 */
#include "run/exit_status.h"

#include <cerrno>

namespace drovask {

TExitCode ExitCodeOf(const TRunSummary& summary) {
    if (!summary.opened)
        return summary.openError == EINTR ? kExitInterrupted : kExitFailed;
    switch (summary.last.Status) {
        case trOk:
            // Errors count only under trOk: an interrupted run with 5 errors still gives
            // kExitInterrupted.
            return summary.totalErrors > 0 ? kExitErrorsFound : kExitClean;
        case trInterrupted:
            return kExitInterrupted;
        default:
            return kExitFailed;
    }
}

}  // namespace drovask
