#pragma once
// Formatting of texts that may come from a language file: a broken translation
// produces a message and the raw format string, never an aborted run.
//
// Directives: %d %u (integers, optional width and .precision as minimum digits),
// %x (upper-case hexadecimal), %s (string), %n (two decimals with thousands
// separators), %f (fixed), %% (a percent sign); an optional "index:" picks the argument.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace drovask {

using TFormatArg = std::variant<int64_t, double, std::string>;

// Throws std::runtime_error with a message that names the fault when the format
// does not fit the arguments.
std::string Format(std::string_view format, const std::vector<TFormatArg>& args);

std::string SafeFormat(std::string_view format, const std::vector<TFormatArg>& args);

// Shown when SafeFormat fails: the message box "Language string error!".
// Receives the complete text of the box and its caption.
using FormatErrorHandler = std::function<void(const std::string& text, const std::string& caption)>;
void SetFormatErrorHandler(FormatErrorHandler handler);

// The name of the current language, quoted in the error box.
void SetCurrentLanguageName(const std::string& name);

}  // namespace drovask
