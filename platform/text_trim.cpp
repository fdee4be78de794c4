/*
 * Moves two indexes inward past blank bytes, so empty or all-blank text comes back as an empty
 * string.
 */
#include "platform/text_trim.h"

namespace drovask {

std::string TrimBlanks(std::string_view text) {
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && IsBlankByte(text[first]))
        ++first;
    while (end > first && IsBlankByte(text[end - 1]))
        --end;
    return std::string(text.substr(first, end - first));
}

}  // namespace drovask
