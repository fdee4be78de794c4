/*
 * Brings raw option input into range without reporting errors: cycle counts are clamped and
 * unusable pattern text becomes a fixed byte.
 */
#include "options/option_values.h"

#include <cctype>

namespace drovask {

int32_t ClampCycles(int64_t cycles) {
    if (cycles < kMinCycles)
        return kMinCycles;
    if (cycles > kMaxCycles)
        return kMaxCycles;
    return static_cast<int32_t>(cycles);
}

uint8_t PatternByteFromText(const std::string& text) {
    if (text.empty() || text.size() > 2)
        return 0x55;
    unsigned value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0x55;
        // Two digits at most keep the value within a byte: "F7" gives 15, then 15 * 16 + 7 = 247.
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    return static_cast<uint8_t>(value);
}

}  // namespace drovask
