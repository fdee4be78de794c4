#pragma once
#include <optional>
#include <string>

namespace drovask {

// What the user's locale (LC_NUMERIC, LC_TIME from the environment) says, as the
// system gives it; empty texts where it says nothing.
struct TLocaleFormats {
    std::string decimalPoint;
    std::string thousandsSeparator;
    std::string timeFormat;  // "%H:%M:%S"
};

// Nothing when the environment names a locale the system does not have.
std::optional<TLocaleFormats> UserLocaleFormats();

}  // namespace drovask
