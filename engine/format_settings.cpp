/*
 * Keeps the separators used in formatted text, shared under a mutex, and reads them from the
 * user's locale. FormatSettingsFromLocale only returns what it found; that takes effect once it is
 * handed to SetFormatSettings.
 */
#include "engine/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <mutex>

namespace drovask {

namespace {

std::mutex g_settingsMutex;
TFormatSettings g_settings;

// The text between the first two fields of the locale's time format ("%H:%M:%S").
std::string TimeSeparatorOf(const std::string& timeFormat) {
    // For "%H.%M.%S" the result is "."; a format without a second field gives ":".
    std::size_t i = timeFormat.find('%');
    if (i == std::string::npos) {
        return ":";
    }
    ++i;
    // E and O are modifiers that stand before the field letter, as in %OH.
    while (i < timeFormat.size() && (timeFormat[i] == 'E' || timeFormat[i] == 'O')) {
        ++i;
    }
    if (i >= timeFormat.size()) {
        return ":";
    }
    const char field = timeFormat[i];
    // Each of these fields stands for a whole time, so text after it, such as the space in "%r
    // %Z", is no separator.
    if (field == 'T' || field == 'R' || field == 'r') {
        return ":";
    }
    const std::size_t end = timeFormat.find('%', i + 1);
    if (end == std::string::npos) {
        return ":";
    }
    std::string separator = timeFormat.substr(i + 1, end - i - 1);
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
    locale_t locale = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        return settings;
    }
    // The strings belong to the locale object, so they are copied before freelocale.
    const std::string decimal = nl_langinfo_l(RADIXCHAR, locale);
    const std::string thousands = nl_langinfo_l(THOUSEP, locale);
    const std::string timeFormat = nl_langinfo_l(T_FMT, locale);
    freelocale(locale);

    if (!decimal.empty()) {
        settings.decimalSeparator = decimal;
    }
    // The C locale has no grouping; keep the default "," there unless it would
    // clash with the decimal separator.
    if (!thousands.empty()) {
        settings.thousandSeparator = thousands;
    } else if (settings.decimalSeparator == ",") {
        settings.thousandSeparator.assign(1, '.');
    }
    settings.timeSeparator = TimeSeparatorOf(timeFormat);
    return settings;
}

}  // namespace drovask
