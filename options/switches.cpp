/*
 * Splits a command line into arguments and answers questions about the switches among them. Every
 * lookup goes through FindSwitch, which scans the stored arguments from the start each time, so
 * nothing is cached and the order of calls does not matter. The integer and text forms add only a
 * default and, for integers, the strict parse of SwitchIntValue.
 */
#include "options/switches.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "platform/text_trim.h"

namespace drovask {

namespace {

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters: toupper is undefined for a negative char, which bytes above 7Fh are
        // where char is signed.
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string TrimSwitchText(const std::string& text) {
    return TrimBlanks(text);
}

// Peels off the sign, then the base prefix, then reads the digits: "-0x1F" leaves "1F" in base 16,
// which is 31, and returns -31.
std::optional<int> SwitchIntValue(const std::string& value) {
    const std::string trimmed = TrimSwitchText(value);
    std::string_view text = trimmed;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with('$')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would accept a minus sign of its own, so "--5" or "$-5" is stopped here. A letter
    // in a decimal text passes this test and fails in from_chars.
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    int64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The digits must reach the end of the text: "12x" stops at the x and gives nothing.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // Negated in 64 bits, so the lowest int, whose magnitude does not fit in an int, still parses.
    const int64_t number = negative ? -magnitude : magnitude;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

TSwitches::TSwitches(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

std::vector<std::string> TSwitches::SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    for (const char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            // A quote starts an argument even when nothing is inside, so "" yields an empty one.
            // Quotes may also open midway: /FILE:"a b.img" becomes the single argument /FILE:a
            // b.img.
            inArgument = true;
        } else if (!inQuotes && IsBlankByte(c)) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote also runs to here.
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

std::optional<std::string> TSwitches::FindSwitch(const std::string& name, int n) const {
    // An empty name would be a prefix of every argument.
    if (n <= 0 || TrimSwitchText(name).empty()) {
        return std::nullopt;
    }
    int count = 0;
    for (const std::string& argument : m_arguments) {
        const std::string a = TrimSwitchText(argument);
        if (!StartsWithIgnoringCase(a, name)) {
            continue;
        }
        // The prefix alone is not enough: /TEST must not match "/TESTLEN:2", so the name has to be
        // followed by the end or a separator. Bare and valued forms share one count.
        if (a.size() == name.size()) {
            if (++count == n) {
                return std::string();
            }
        } else if (a[name.size()] == ':' || a[name.size()] == '=') {
            if (++count == n) {
                // Only the first separator is cut off; later ones belong to the value.
                return a.substr(name.size() + 1);
            }
        }
    }
    return std::nullopt;
}

int TSwitches::SwitchInt(const std::string& name, int n, int defaultValue) const {
    const auto value = FindSwitch(name, n);
    if (!value) {
        return defaultValue;
    }
    // A bare switch has an empty value, which is no integer, so it gives the default too.
    return SwitchIntValue(*value).value_or(defaultValue);
}

std::string TSwitches::SwitchText(const std::string& name, int n,
                                  const std::string& defaultValue) const {
    return FindSwitch(name, n).value_or(defaultValue);
}

bool TSwitches::SwitchPresent(const std::string& name, int n) const {
    return FindSwitch(name, n).has_value();
}

}  // namespace drovask
