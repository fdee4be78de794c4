#pragma once
#include <cstdint>
#include <string>

namespace drovask {

// Hours, minutes and seconds as "%.2d:%.2d:%.2d" with the locale's time separator;
// hours are not limited to 24.
std::string ElapsedText(uint64_t milliseconds);

// The eight bits of a byte, most significant first ("10101010").
std::string ByteToBinary(uint8_t value);

// "%n MB/s" through the text lookup (key tstXMBpS).
std::string SpeedText(double megabytesPerSecond);

// A size as every text of the program gives it: "%n MB" (key tstSizeMB), MB of 1,048,576
// bytes with two decimals and the locale's separators ("262,144.00 MB").
std::string MegabytesText(int64_t bytes);

}  // namespace drovask
