#include "text/translate.h"

#include <memory>
#include <mutex>

namespace drovask {

namespace {

// The lookup is held by shared_ptr so that a caller on a worker thread keeps using
// the one it picked up even if the language layer installs another meanwhile.
std::mutex g_lookupMutex;
std::shared_ptr<const TextLookup> g_lookup;

std::shared_ptr<const TextLookup> CurrentLookup() {
    std::lock_guard lock(g_lookupMutex);
    return g_lookup;
}

std::string LookUp(const std::string& key, const std::string& defaultText) {
    if (auto lookup = CurrentLookup()) {
        std::string text;
        if ((*lookup)(key, text)) {
            return text;
        }
    }
    return defaultText.empty() ? key : defaultText;
}

}  // namespace

std::string Translate(const std::string& key, const std::string& defaultText) {
    return LookUp(key, defaultText);
}

std::string Translate(const TKeyedText& text) {
    return LookUp(text.key, text.text);
}

void SetTextLookup(TextLookup lookup) {
    auto installed = lookup ? std::make_shared<const TextLookup>(std::move(lookup)) : nullptr;
    std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(installed);
}

}  // namespace drovask
