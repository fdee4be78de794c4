#pragma once
#include <string>

namespace drovask {

// The locale's separators used by %n and ElapsedText.
struct TFormatSettings {
    char decimalSeparator = '.';
    char thousandSeparator = ',';
    std::string timeSeparator = ":";
};

const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);
// Reads the separators of the user's locale (LC_NUMERIC, LC_TIME).
TFormatSettings FormatSettingsFromLocale();

}  // namespace drovask
