#pragma once
// The machine a run ran on, as a report names it.
#include <string>

namespace drovask {

// The system's host name; empty when it cannot be read.
std::string HostName();

}  // namespace drovask
