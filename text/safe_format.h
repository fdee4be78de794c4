#pragma once
// Formatting of texts that may come from a language file: a broken translation
// produces a message and the raw format string, never an aborted run.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d u x (integers; precision = minimum digits, x upper-case hexadecimal), n f
// (floating point; precision = decimals, 2 by default; n with thousands separators),
// s (string; precision = maximum characters) and %% (a percent sign). The index counts
// from 0 and later directives go on from it. Width pads with blanks, "-" on the right.
// An integer for n/f or a float for d/u/x is a fault, as is a missing argument; extra
// arguments are ignored.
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

// Shown when SafeFormat fails: the message box "Language string error!", once for each
// broken text (until the language changes). Receives the complete text of the box and its
// caption. It may be called on the
// thread that formats (a run's worker); without a handler the text goes to stderr.
using FormatErrorHandler = std::function<void(const std::string& text, const std::string& caption)>;
void SetFormatErrorHandler(FormatErrorHandler handler);

// The name of the current language, quoted in the error box; a new one shows the boxes
// of its own broken texts again.
void SetCurrentLanguageName(const std::string& name);

}  // namespace drovask
