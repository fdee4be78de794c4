/*
 * Builds the short display texts for durations, bytes, speeds and sizes. Speeds and sizes take
 * their format from the translation lookup and go through SafeFormat, so a broken translation
 * shows up raw instead of throwing.
 */
#include "text/text_routines.h"

#include "text/format_settings.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string TwoDigits(uint64_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::string ElapsedText(uint64_t milliseconds) {
    // Parts of a second are dropped, not rounded: 999 ms shows 00:00:00.
    const uint64_t seconds = milliseconds / 1000;
    const std::string separator = FormatSettings().timeSeparator;
    // For 3723 seconds: 3723 / 3600 is 1 hour, the remaining 123 / 60 gives 2 minutes, and 3723 %
    // 60 leaves 3 seconds.
    return TwoDigits(seconds / 3600) + separator + TwoDigits(seconds % 3600 / 60) + separator +
           TwoDigits(seconds % 60);
}

std::string ByteToBinary(uint8_t value) {
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i) {
        if (value & (0x80 >> i)) {
            bits[i] = '1';
        }
    }
    return bits;
}

std::string SpeedText(double megabytesPerSecond) {
    return SafeFormat(Translate("tstXMBpS", "%n MB/s"), {megabytesPerSecond});
}

std::string MegabytesText(int64_t bytes) {
    // Converting before the division keeps the fraction, so 1572864 bytes give 1.50, and supplies
    // the double that %n requires.
    return SafeFormat(Translate("tstSizeMB", "%n MB"), {static_cast<double>(bytes) / 1048576.0});
}

}  // namespace drovask
