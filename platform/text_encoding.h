#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace drovask {

// The text in the named encoding ("CP1251") as UTF-8; bytes that the encoding lacks
// (or a cut multi-byte sequence) become U+FFFD. Nothing when the system does not
// know the encoding.
std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding);

}  // namespace drovask
