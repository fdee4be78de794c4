/*
 * Checks which separators are taken from the locale and that the process-wide settings can be
 * replaced.
 */
#include "text/format_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace drovask {
namespace {

TEST(FormatSettingsTest, CLocaleKeepsTheDefaultSeparators) {
    setenv("LC_ALL", "C", 1);
    const TFormatSettings settings = FormatSettingsFromLocale();
    EXPECT_EQ(settings.decimalSeparator, ".");
    // The C locale defines no thousands separator, so this comma is the default.
    EXPECT_EQ(settings.thousandSeparator, ",");
    EXPECT_EQ(settings.timeSeparator, ":");
}

TEST(FormatSettingsTest, SetReplacesTheGlobalSettings) {
    TFormatSettings settings;
    settings.timeSeparator = ".";
    SetFormatSettings(settings);
    EXPECT_EQ(FormatSettings().timeSeparator, ".");
    // Restores the defaults, which later tests would otherwise not find.
    SetFormatSettings(TFormatSettings{});
    EXPECT_EQ(FormatSettings().timeSeparator, ":");
}

}  // namespace
}  // namespace drovask
