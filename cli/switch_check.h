#pragma once
// The console refuses a switch value that the window would quietly replace by a
// default (or clamp): a script that asked for 0 passes, pattern 1FF or action 9 must
// not start some other run. The window keeps its lenient rules.
#include <string>

#include "options/switches.h"

namespace drovask {

// Empty when the first occurrence of every switch that takes a number, a pattern byte or
// no value at all is acceptable; otherwise one line that names the switch, the value as
// given and what it accepts.
std::string CheckSwitchValues(const TSwitches& switches);

}  // namespace drovask
