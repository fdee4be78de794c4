#include "cli/lang_keys.h"

#include <vector>

#include "mui/text_keys.h"

namespace drovask {

namespace {

struct TWindowKey {
    const char* key;
    const char* defaultText;
};

// Written at build time by drovask-window-keys from the windows themselves.
constexpr TWindowKey kWindowKeys[] = {
    {"", ""},  // keeps the table well-formed in a build without the window
#include "window_keys.inc"
};

}  // namespace

std::string LanguageKeysText() {
    std::vector<TTextKey> keys = MessageKeys();
    for (const TWindowKey& entry : kWindowKeys)
        if (*entry.key)
            keys.push_back({entry.key, entry.defaultText});
    return "; The texts of Drovask by key, with the built-in English text of each. A language\n"
           "; is a section like this one, named in [Prefs] (German=German). \"#13\" is a line\n"
           "; break; %d, %s, %n and %.8x stand for the values filled in, in this order.\n" +
           LanguageSection("English", keys);
}

}  // namespace drovask
