/*
 * Makes text printable on a terminal by replacing control characters with visible codes, with one
 * variant that keeps carriage returns as line breaks.
 */
#include "cli/terminal_text.h"

#include <cstdio>

namespace drovask {

namespace {

std::string Escaped(const std::string& text, bool keepLineBreaks) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only a carriage return counts as a break: "a\rb\nc" becomes two lines, the second
        // reading b\x0Ac.
        if (keepLineBreaks && c == '\r') {
            shown += '\n';
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            // Room for the backslash, the x, two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

std::string TerminalLine(const std::string& text) {
    return Escaped(text, false);
}

std::string TerminalLines(const std::string& text) {
    return Escaped(text, true);
}

}  // namespace drovask
