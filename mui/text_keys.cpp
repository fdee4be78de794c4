/*
 * Collects the message keys with their default texts and writes them as a section of a language
 * file. Duplicates are detected on upper-cased keys, since the reader ignores ASCII case, while
 * the first spelling is what gets written. Values are escaped to survive the trimming and
 * unquoting done by TMemIni.
 */
#include "mui/text_keys.h"

#include <set>

#include "mui/mem_ini.h"

namespace drovask {

namespace {

struct TLiteralKey {
    const char* key;
    const char* defaultText;
};

// Written at build time from the program's Translate("key", "default") calls.
constexpr TLiteralKey kMessageKeys[] = {
#include "message_keys.inc"
};

// "Yes\rNo" becomes Yes#13No, because a raw break would split the entry in two.
std::string LanguageValue(const std::string& text) {
    std::string value;
    for (char c : text)
        value += c == '\r' || c == '\n' ? std::string("#13") : std::string(1, c);
    const bool blankEnds = !value.empty() && (static_cast<unsigned char>(value.front()) <= ' ' ||
                                              static_cast<unsigned char>(value.back()) <= ' ');
    // Text that already has quotes at both ends gets a second pair, since ReadString strips one
    // and would otherwise lose the text's own.
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    return blankEnds || quoted ? "\"" + value + "\"" : value;
}

}  // namespace

std::vector<TTextKey> MessageKeys() {
    std::vector<TTextKey> keys;
    std::set<std::string> seen;
    for (const TLiteralKey& entry : kMessageKeys)
        if (seen.insert(UpperAscii(entry.key)).second)
            keys.push_back({entry.key, entry.defaultText});
    return keys;
}

std::string LanguageSection(const std::string& title, std::span<const TTextKey> keys) {
    std::string section = "[" + title + "]\n";
    std::set<std::string> seen;
    // Trimmed as well as upper-cased, as the reader does with a key, so "Ok" and " OK" count as
    // one.
    for (const TTextKey& entry : keys)
        if (seen.insert(UpperAscii(TrimBlanks(entry.key))).second)
            section += LanguageValue(entry.key) + "=" + LanguageValue(entry.defaultText) + "\n";
    return section;
}

}  // namespace drovask
