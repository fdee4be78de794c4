#pragma once
#include <functional>
#include <string>

#include "text/keyed_text.h"

namespace drovask {

// The text lookup: the language entry for key, else the default, else the key itself.
// Safe to call from any thread; a lookup being replaced finishes the calls in progress.
std::string Translate(const std::string& key, const std::string& defaultText);
// The same for a text that a table holds.
std::string Translate(const TKeyedText& text);

// Installs the language layer's lookup; an empty function restores the defaults.
// The lookup returns true and fills text when the language has an entry for key.
using TextLookup = std::function<bool(const std::string& key, std::string& text)>;
void SetTextLookup(TextLookup lookup);

}  // namespace drovask
