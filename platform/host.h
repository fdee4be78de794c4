#pragma once
// The machine a run ran on, as a report names it.
#include <string>

namespace drovask {

// The system's host name; empty when it cannot be read.
std::string HostName();

// This process's id.
int CurrentProcessId();
// The name of the program that the process with this id runs; empty when none runs.
std::string ProcessName(int pid);

}  // namespace drovask
