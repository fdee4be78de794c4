#pragma once
#include <string>
#include <vector>

#include "cli/terminal_view.h"
#include "run/exit_status.h"
#include "run/run_session.h"

namespace drovask {

// The console program: arguments without the program name; returns the exit status.
int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal);
// The same with what runs the chosen run (RunTest when empty; a test's own).
int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal,
           const TRunBody& body);

}  // namespace drovask
