#pragma once
#include <cstdint>

namespace drovask {

// Log colours as the rich-text view stores them ($00BBGGRR).
constexpr uint32_t kLogBlack = 0x000000;
constexpr uint32_t kLogRed = 0x0000FF;
constexpr uint32_t kLogDefault = 0x20000000;  // the toolkit's default colour

}  // namespace drovask
