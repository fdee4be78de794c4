#pragma once
#include <string>

#include "run/run_options.h"

namespace drovask::testing {

// The options of one run, as the window would hand them to the run driver.
inline TRunOptions RunOptionsFor(TAccessType access, const std::string& target, TAction action,
                                 int patternMode = 0, int32_t passCount = 1,
                                 uint8_t patternByte = 0x55) {
    TRunOptions options;
    options.access = access;
    options.target = target;
    options.action = action;
    options.patternMode = patternMode;
    options.passCount = passCount;
    options.patternByte = patternByte;
    return options;
}

}  // namespace drovask::testing
