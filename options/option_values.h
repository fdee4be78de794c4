#pragma once
// The values of the option fields as the window and the switches give them.
#include <cstdint>
#include <string>

namespace drovask {

constexpr int kMinCycles = 1;
constexpr int kMaxCycles = 9999;

// The cycles field of "Manual", held to 1 .. 9999.
int32_t ClampCycles(int64_t cycles);

// Parses the pattern combo's text as hexadecimal; 55h when it is not.
uint8_t PatternByteFromText(const std::string& text);

}  // namespace drovask
