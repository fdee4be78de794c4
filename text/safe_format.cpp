/*
 * Expands format strings with typed arguments and turns a failure into a report instead of an
 * exception when the caller uses SafeFormat. A formatter walks the string once, parsing a
 * directive, converting the next argument and padding the result. A mismatch throws; SafeFormat
 * catches it, reports the text unless it was reported before, and returns the raw format. The
 * handler, the language name and the set of reported texts are shared between threads under one
 * mutex.
 */
#include "text/safe_format.h"

#include "text/format_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace drovask {

namespace {

// Widths and precisions beyond this come only from a broken text; refusing them keeps a
// translation from allocating gigabytes.
constexpr int kMaxWidth = 1024;

std::mutex g_stateMutex;
// Held by shared_ptr so that a report in progress can keep its handler alive after another one is
// installed.
std::shared_ptr<const FormatErrorHandler> g_errorHandler;
std::string g_languageName;
// The broken texts whose box was shown: each gets one box, not one per use (a box's own
// event loop repaints what formats the text again).
std::set<std::string, std::less<>> g_reported;

// A width or precision of -1 means that the directive gave none, which differs from an explicit 0:
// "%.0f" shows no decimals, while "%f" shows two.
struct TDirective {
    bool leftJustify = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

// Serves one call of Run, since the read position and argument index only start at zero on
// construction. It holds a view and a reference, so the format and the arguments must outlive it.
class TFormatter {
  public:
    TFormatter(std::string_view format, const std::vector<TFormatArg>& args)
        : m_format(format), m_args(args) {}

    std::string Run() {
        std::string out;
        while (m_pos < m_format.size()) {
            const char c = m_format[m_pos++];
            if (c != '%') {
                out += c;
                continue;
            }
            // A doubled percent sign is handled before any parsing, so it uses up no argument.
            if (Peek() == '%') {
                ++m_pos;
                out += '%';
                continue;
            }
            const TDirective directive = ParseDirective();
            // Checked after parsing because an explicit index may have moved m_argIndex: "%5:d"
            // with two arguments ends here.
            if (m_argIndex >= m_args.size()) {
                throw std::runtime_error("No argument for format '" + std::string(m_format) + "'");
            }
            Pad(out, Convert(directive, m_args[m_argIndex++]), directive);
        }
        return out;
    }

  private:
    [[noreturn]] void Invalid() const {
        throw std::runtime_error("Format '" + std::string(m_format) +
                                 "' invalid or incompatible with argument");
    }

    // Returns '\0' at the end, which is neither a digit nor one of the characters the parser tests
    // for, so callers need no bounds check of their own.
    char Peek() const { return m_pos < m_format.size() ? m_format[m_pos] : '\0'; }

    // Digits at the current position, or -1 when there are none.
    int ReadNumber() {
        int value = -1;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) {
            // The limit is tested after each digit, so value is at most 1024 before the next one
            // and can reach only 10249, far from overflowing an int. The limit also applies to
            // argument indexes.
            value = (value < 0 ? 0 : value * 10) + (m_format[m_pos++] - '0');
            if (value > kMaxWidth) {
                Invalid();
            }
        }
        return value;
    }

    // "%" [index ":"] ["-"] [width] ["." precision] type; the "%" is already consumed.
    TDirective ParseDirective() {
        TDirective directive;
        const std::size_t start = m_pos;
        // A leading number may be an index or a width, and only the character after it tells. In
        // "%1:8d" the colon makes 1 the index and 8 is read next; in "%8d" there is no colon, so
        // the position goes back and 8 is read again as the width.
        const int index = ReadNumber();
        if (index >= 0 && Peek() == ':') {
            ++m_pos;
            m_argIndex = static_cast<std::size_t>(index);
        } else {
            m_pos = start;
        }
        if (Peek() == '-') {
            ++m_pos;
            directive.leftJustify = true;
        }
        directive.width = ReadNumber();
        if (Peek() == '.') {
            ++m_pos;
            // A dot without digits counts as precision 0, so "%.f" shows no decimals.
            directive.precision = std::max(ReadNumber(), 0);
        }
        // Catches a text that ends inside a directive, such as "50%" with a single percent sign.
        if (m_pos >= m_format.size()) {
            Invalid();
        }
        // Lower-casing makes "%D" the same as "%d"; hexadecimal digits are upper-case for either
        // spelling of x.
        directive.type =
            static_cast<char>(std::tolower(static_cast<unsigned char>(m_format[m_pos++])));
        return directive;
    }

    std::string Convert(const TDirective& directive, const TFormatArg& arg) const {
        const int precision = directive.precision;
        switch (directive.type) {
            case 'd':
            case 'u':
            case 'x': {
                // get_if matches only the exact type held by the variant and converts nothing, so
                // a double given to %d yields null and is refused.
                const int64_t* value = std::get_if<int64_t>(&arg);
                if (!value) {
                    Invalid();
                }
                return IntegerText(*value, directive.type, precision);
            }
            case 'n':
            case 'f': {
                const double* value = std::get_if<double>(&arg);
                if (!value) {
                    Invalid();
                }
                return FixedText(*value, precision < 0 ? 2 : precision, directive.type == 'n');
            }
            case 's': {
                const std::string* value = std::get_if<std::string>(&arg);
                if (!value) {
                    Invalid();
                }
                // substr stops at the end of the value, so a precision longer than the text is
                // harmless.
                return precision < 0 ? *value
                                     : value->substr(0, static_cast<std::size_t>(precision));
            }
            default:
                Invalid();
        }
    }

    static std::string IntegerText(int64_t value, char type, int precision) {
        const bool negative = type == 'd' && value < 0;
        // Unsigned arithmetic: also right for INT64_MIN, and %u/%x show the two's complement.
        uint64_t magnitude = static_cast<uint64_t>(value);
        // For -5 the cast gives 2^64 - 5, and subtracting that from 0 wraps round to 5. The minus
        // sign is put back at the end.
        if (negative) {
            magnitude = 0 - magnitude;
        }
        // The longest result is 20 decimal digits. to_chars writes no terminating zero, so the
        // string is built from the end pointer it returns.
        char buffer[24];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, magnitude, type == 'x' ? 16 : 10);
        std::string digits(buffer, result.ptr);
        if (type == 'x') {
            for (char& c : digits) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        // Zeros are added before the sign, so -5 with precision 3 becomes "-005" and the sign does
        // not count as a digit.
        if (precision > static_cast<int>(digits.size())) {
            digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
        }
        return negative ? "-" + digits : digits;
    }

    static std::string FixedText(double value, int precision, bool grouped) {
        // to_chars does not depend on the C locale, which a GUI toolkit may have changed.
        char buffer[2 * kMaxWidth];
        // The largest double has 309 integer digits. With a sign, a point and the 1024 decimals
        // that ReadNumber allows, that makes 1335 characters, which fit the 2048 of the buffer.
        // Raising the precision limit alone must keep this true.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::fixed, precision);
        std::string text(buffer, result.ptr);
        // Infinity and NaN have no digits to group, so they return here as "INF" or "NAN", with
        // any minus sign kept.
        if (!std::isfinite(value)) {
            for (char& c : text) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return text;
        }
        // One copy serves the whole number, so a change on another thread cannot mix old and new
        // separators in it.
        const TFormatSettings settings = FormatSettings();
        const std::size_t intStart = text[0] == '-' ? 1 : 0;
        const std::size_t point = text.find('.');
        const std::size_t intEnd = point == std::string::npos ? text.size() : point;
        std::string out = text.substr(0, intStart);
        for (std::size_t i = intStart; i < intEnd; ++i) {
            const std::size_t remaining = intEnd - i;
            // A separator goes in where a multiple of three digits remains. For "1234.50" that is
            // at i = 1 with 3 left, giving "1,234.50". The test against intStart keeps "234" from
            // becoming ",234" and "-234" from becoming "-,234".
            if (grouped && i > intStart && remaining % 3 == 0) {
                out += settings.thousandSeparator;
            }
            out += text[i];
        }
        // With precision 0 to_chars writes no point, and no decimal separator is added.
        if (point != std::string::npos) {
            out += settings.decimalSeparator;
            out += text.substr(point + 1);
        }
        return out;
    }

    static void Pad(std::string& out, const std::string& text, const TDirective& directive) {
        const std::size_t width =
            directive.width < 0 ? 0 : static_cast<std::size_t>(directive.width);
        // Width is a minimum: a longer text is kept whole. The comparison also keeps the unsigned
        // subtraction from wrapping.
        const std::size_t blanks = text.size() < width ? width - text.size() : 0;
        if (!directive.leftJustify) {
            out.append(blanks, ' ');
        }
        out += text;
        if (directive.leftJustify) {
            out.append(blanks, ' ');
        }
    }

    std::string_view m_format;
    const std::vector<TFormatArg>& m_args;
    std::size_t m_pos = 0;
    std::size_t m_argIndex = 0;
};

void ReportFormatError(std::string_view format, const std::string& message) {
    std::shared_ptr<const FormatErrorHandler> handler;
    std::string language;
    {
        std::lock_guard lock(g_stateMutex);
        // The text is recorded before the handler runs, so if the handler causes the same text to
        // be formatted again, that nested report stops here.
        if (!g_reported.emplace(format).second)
            return;
        handler = g_errorHandler;
        language = g_languageName;
    }
    const std::string rule = "===================";
    const std::string text = "Exception while formatting language-specific string for language \"" +
                             language + "\":\r" + rule + "\r\"" + std::string(format) + "\"\r" +
                             rule + "\rError message: \"" + message + "\"";
    const std::string caption = "Language string error!";
    // The lock is already released at this point. The handler may itself format texts or replace
    // the handler, which would lock the same non-recursive mutex again.
    if (handler) {
        (*handler)(text, caption);
        return;
    }
    std::string shown = text;
    // On a terminal a carriage return moves back to the start of the line and later parts would
    // overwrite earlier ones, so stderr gets newlines.
    for (char& c : shown) {
        if (c == '\r') {
            c = '\n';
        }
    }
    std::cerr << caption << "\n" << shown << "\n";
}

}  // namespace

std::string Format(std::string_view format, const std::vector<TFormatArg>& args) {
    return TFormatter(format, args).Run();
}

std::string SafeFormat(std::string_view format, const std::vector<TFormatArg>& args) {
    try {
        return Format(format, args);
    } catch (const std::exception& error) {
        ReportFormatError(format, error.what());
        return std::string(format);
    }
}

void SetFormatErrorHandler(FormatErrorHandler handler) {
    // An empty function is stored as a null pointer, which is what sends ReportFormatError to
    // stderr.
    auto installed =
        handler ? std::make_shared<const FormatErrorHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(g_stateMutex);
    g_errorHandler = std::move(installed);
}

void SetCurrentLanguageName(const std::string& name) {
    std::lock_guard lock(g_stateMutex);
    g_languageName = name;
    g_reported.clear();  // another language's texts are other texts
}

}  // namespace drovask
