#pragma once
#include <string>

namespace drovask {

// The full path of the running program's file; empty if the system cannot tell.
std::string ProgramFilePath();

}  // namespace drovask
