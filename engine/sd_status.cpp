/*
 * Turns the hexadecimal text of a card's status register into class names. The text is first
 * stripped of whitespace and checked for digits and length, because the bit-field reader indexes
 * it unchecked. Each field is then decoded on its own: an unlisted value drops just that family,
 * and with none listed the result is an empty list, not nullopt.
 */
#include "engine/sd_status.h"

#include <cctype>
#include <cstdint>

namespace drovask {

namespace {

constexpr std::size_t kStatusBits = 512;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The field [high:low] of the register, whose bit 511 is the first digit's highest bit.
unsigned Field(const std::string& hex, unsigned high, unsigned low) {
    unsigned value = 0;
    // Testing before the decrement visits high down to low and ends cleanly even at low 0, where
    // an unsigned bit >= low would never fail.
    for (unsigned bit = high + 1; bit-- > low;) {
        // Bit 447 lies in digit (511 - 447) / 4 = 16, at shift 447 % 4 = 3, that digit's top bit.
        const std::size_t digit = (kStatusBits - 1 - bit) / 4;
        value = (value << 1) | ((static_cast<unsigned>(HexDigit(hex[digit])) >> (bit % 4)) & 1u);
    }
    return value;
}

}  // namespace

std::optional<std::vector<std::string>> ClaimedClasses(const std::string& sdStatusHex) {
    std::string hex;
    for (const char c : sdStatusHex) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (HexDigit(c) < 0)
            return std::nullopt;
        hex += c;
    }
    if (hex.size() != kStatusBits / 4)
        return std::nullopt;
    std::vector<std::string> classes;
    switch (Field(hex, 447, 440)) {  // SPEED_CLASS
        case 1:
            classes.push_back("C2");
            break;
        case 2:
            classes.push_back("C4");
            break;
        case 3:
            classes.push_back("C6");
            break;
        case 4:
            classes.push_back("C10");
            break;
        default:
            break;
    }
    if (const unsigned grade = Field(hex, 399, 396); grade == 1 || grade == 3)  // UHS_SPEED_GRADE
        classes.push_back("U" + std::to_string(grade));
    // The field holds the class number itself: digits 1E are 30, giving "V30".
    switch (const unsigned video = Field(hex, 391, 384)) {  // VIDEO_SPEED_CLASS
        case 6:
        case 10:
        case 30:
        case 60:
        case 90:
            classes.push_back("V" + std::to_string(video));
            break;
        default:
            break;
    }
    if (const unsigned application = Field(hex, 339, 336); application == 1 || application == 2)
        classes.push_back(std::string("A").append(std::to_string(application)));  // APP_PERF_CLASS
    return classes;
}

}  // namespace drovask
