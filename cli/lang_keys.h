#pragma once
#include <string>

namespace drovask {

// The "[English]" section of every key that the program can look up, with its
// built-in text: the messages, then the windows' captions, hints, items, titles and
// filters. A translator starts a language from it.
std::string LanguageKeysText();

}  // namespace drovask
