/*
 * Loads a language file into the one translator that later text lookups consult.
 */
#include "mui/dict.h"

#include <exception>

namespace drovask {

void TDict::LoadLanguage(const std::string& fileName, bool ignoreErrors) {
    // Set before the load, so an ignored error does not restore the previous name here.
    m_translator.SetFileName(fileName);
    try {
        m_translator.Load();
    } catch (const std::exception&) {
        if (!ignoreErrors)
            throw;
    }
}

std::string TDict::TranslateText(const std::string& key, const std::string& defaultText) const {
    return m_translator.Lookup(key, defaultText.empty() ? key : defaultText);
}

}  // namespace drovask
