#pragma once
// The keys that the program can look up with their default texts, for translators:
// `drovask-cli --lang-keys` prints them as a complete "[English]" section.
#include <span>
#include <string>
#include <vector>

namespace drovask {

struct TTextKey {
    std::string key;
    std::string defaultText;
};

// Every message key of the program with its built-in text, taken from the Translate
// calls of the code when it is built; the first default of a key that has several.
std::vector<TTextKey> MessageKeys();

// A language file section "[title]" of key=value lines whose values read back as the
// defaults: line breaks become "#13", blanks at the ends are kept by double quotes.
// Keys that occur twice (in any letter case) are written once, the first time.
std::string LanguageSection(const std::string& title, std::span<const TTextKey> keys);

}  // namespace drovask
