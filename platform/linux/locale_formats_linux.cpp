/*
 * Reads number and time formats from the locale the environment selects, leaving the process's
 * global locale alone. Gives nullopt when that locale cannot be loaded.
 */
#include "platform/locale_formats.h"

#include <langinfo.h>
#include <locale.h>

namespace drovask {

std::optional<TLocaleFormats> UserLocaleFormats() {
    locale_t locale = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return std::nullopt;
    TLocaleFormats formats;
    // These texts belong to the locale object, so they are fetched before freelocale.
    formats.decimalPoint = nl_langinfo_l(RADIXCHAR, locale);
    formats.thousandsSeparator = nl_langinfo_l(THOUSEP, locale);
    formats.timeFormat = nl_langinfo_l(T_FMT, locale);
    freelocale(locale);
    return formats;
}

}  // namespace drovask
