#pragma once
#include <string>

namespace drovask {

// The locale's separators used by %n, %f and ElapsedText. Strings, because a
// UTF-8 locale may use a multi-byte separator (a narrow no-break space).
struct TFormatSettings {
    std::string decimalSeparator = ".";
    std::string thousandSeparator = ",";
    std::string timeSeparator = ":";
};

// A copy, so that a worker thread formatting a text never sees a half-written value.
TFormatSettings FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);
// Reads the separators of the user's locale (LC_NUMERIC, LC_TIME from the environment).
TFormatSettings FormatSettingsFromLocale();

}  // namespace drovask
