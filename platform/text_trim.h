#pragma once
// The one idea of a blank, from the platform up: a byte up to the space (tab, line ends
// and the other control characters) or DEL. No byte of a UTF-8 sequence is a blank.
#include <string>
#include <string_view>

namespace drovask {

inline bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

// text without the blanks at its ends.
std::string TrimBlanks(std::string_view text);

}  // namespace drovask
