#pragma once
#include <string>
#include <vector>

#include "cli/terminal_view.h"
#include "run/exit_status.h"

namespace drovask {

// The console program: arguments without the program name; returns the exit status.
int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal);

}  // namespace drovask
