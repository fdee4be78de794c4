#pragma once
#include <string>
#include <vector>

#include "cli/terminal_view.h"

namespace drovask {

enum TExitCode {
    kExitClean = 0,        // completed, no errors found
    kExitErrorsFound = 1,  // completed, errors found
    kExitFailed = 2,       // the target could not be opened, or the action failed
    kExitInterrupted = 3,  // stopped, or the question was declined
    kExitUsage = 64,
};

// The console program: arguments without the program name; returns the exit status.
int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal);

}  // namespace drovask
