/*
 * Tells UTF-8 text from older 8-bit text and converts the latter. The validity check walks the
 * bytes sequence by sequence, taking the length from the lead byte and then testing the bytes that
 * follow. For text that fails it, a caller maps a character set number to a code page and passes
 * that page to the decoder.
 */
#include "mui/legacy_text.h"

#include "platform/text_encoding.h"

namespace drovask {

namespace {

// Gives 0 for a byte that cannot start a sequence: continuation bytes 0x80 to 0xBF, 0xC0 and 0xC1,
// which would start only overlong forms, and anything above 0xF4.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = SequenceLength(lead);
        // Must come before the continuation bytes are read: E2 82 at the end of the text announces
        // three bytes but has two, and is refused here.
        if (length == 0 || i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        if (length > 1) {
            // The general continuation test is too wide for four lead bytes. ED A0 80, for
            // example, would decode to the surrogate U+D800.
            const auto second = static_cast<unsigned char>(text[i + 1]);
            // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        i += length;
    }
    return true;
}

int CodePageOfCharset(int charset) {
    switch (charset) {
        case 128:
            return 932;  // Shift-JIS
        case 129:
            return 949;  // Hangul
        case 134:
            return 936;  // GB2312
        case 136:
            return 950;  // Big5
        case 161:
            return 1253;  // Greek
        case 162:
            return 1254;  // Turkish
        case 163:
            return 1258;  // Vietnamese
        case 177:
            return 1255;  // Hebrew
        case 178:
            return 1256;  // Arabic
        case 186:
            return 1257;  // Baltic
        case 204:
            return 1251;  // Cyrillic
        case 222:
            return 874;  // Thai
        case 238:
            return 1250;  // Central European
        default:
            return 1252;  // Western
    }
}

std::string DecodeCodePage(std::string_view text, int codePage) {
    // If the conversion yields no value, the original bytes are returned unchanged, so the result
    // may still not be UTF-8.
    return ConvertToUtf8(text, "CP" + std::to_string(codePage)).value_or(std::string(text));
}

}  // namespace drovask
