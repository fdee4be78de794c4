#pragma once
#include <ostream>
#include <string>

#include "run/run_options.h"

namespace drovask {

// Test messages and failures show the options by their numbers.
inline std::ostream& operator<<(std::ostream& out, TAccessType access) {
    return out << IndexOf(access);
}
inline std::ostream& operator<<(std::ostream& out, TAction action) {
    return out << IndexOf(action);
}
inline std::ostream& operator<<(std::ostream& out, TPatternVariant variant) {
    return out << IndexOf(variant);
}
inline std::ostream& operator<<(std::ostream& out, TCapacityMode mode) {
    return out << IndexOf(mode);
}

}  // namespace drovask

namespace drovask::testing {

// The options of one run, as the window would hand them to the run driver.
inline TRunOptions RunOptionsFor(TAccessType access, const std::string& target, TAction action,
                                 TPatternVariant variant = TPatternVariant::SmallSet,
                                 int32_t passCount = 1, uint8_t patternByte = 0x55) {
    TRunOptions options;
    options.access = access;
    options.target = target;
    options.action = action;
    options.variant = variant;
    options.passCount = passCount;
    options.patternByte = patternByte;
    return options;
}

}  // namespace drovask::testing
