/*
 * Keeps the process-wide separators for number and time texts and derives a set of them from the
 * user's locale. Reading the locale only returns a value; it takes effect once the caller passes
 * it to SetFormatSettings. Readers and writers share one mutex and exchange whole copies.
 */
#include "text/format_settings.h"

#include <mutex>

#include "platform/locale_formats.h"

namespace drovask {

namespace {

std::mutex g_settingsMutex;
TFormatSettings g_settings;

// The text between the first two fields of the locale's time format ("%H:%M:%S").
std::string TimeSeparatorOf(const std::string& timeFormat) {
    // For "%H:%M:%S" the field letter H is at 1 and the next '%' at 3, so the one character
    // between them, ":", is the separator.
    std::size_t i = timeFormat.find('%');
    if (i == std::string::npos) {
        return ":";
    }
    ++i;
    // E and O are modifiers that stand before the field letter, as in "%OH.%OM", so they are
    // skipped to reach the letter itself.
    while (i < timeFormat.size() && (timeFormat[i] == 'E' || timeFormat[i] == 'O')) {
        ++i;
    }
    if (i >= timeFormat.size()) {
        return ":";
    }
    const char field = timeFormat[i];
    // These fields stand for a complete time, so the text after them does not separate hours from
    // minutes.
    if (field == 'T' || field == 'R' || field == 'r') {
        return ":";
    }
    const std::size_t end = timeFormat.find('%', i + 1);
    if (end == std::string::npos) {
        return ":";
    }
    std::string separator = timeFormat.substr(i + 1, end - i - 1);
    // Adjacent fields such as "%H%M" have nothing between them and fall back to ":".
    return separator.empty() ? ":" : separator;
}

}  // namespace

TFormatSettings FormatSettings() {
    std::lock_guard lock(g_settingsMutex);
    return g_settings;
}

void SetFormatSettings(const TFormatSettings& settings) {
    std::lock_guard lock(g_settingsMutex);
    g_settings = settings;
}

TFormatSettings FormatSettingsFromLocale() {
    TFormatSettings settings;
    const std::optional<TLocaleFormats> formats = UserLocaleFormats();
    // Without locale data the struct's own defaults are returned unchanged.
    if (!formats) {
        return settings;
    }
    const std::string& decimal = formats->decimalPoint;
    const std::string& thousands = formats->thousandsSeparator;
    const std::string& timeFormat = formats->timeFormat;

    if (!decimal.empty()) {
        settings.decimalSeparator = decimal;
    }
    // The C locale has no grouping; keep the default "," there unless it would
    // clash with the decimal separator.
    if (!thousands.empty()) {
        settings.thousandSeparator = thousands;
    } else if (settings.decimalSeparator == ",") {
        // With "," as the decimal separator and no grouping, the default would give 1,234,50; this
        // makes it 1.234,50.
        settings.thousandSeparator.assign(1, '.');
    }
    settings.timeSeparator = TimeSeparatorOf(timeFormat);
    return settings;
}

}  // namespace drovask
