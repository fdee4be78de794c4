/*
 * Loads a dictionary and makes it the source of text lookups for the whole program.
 * InstallProgramDictionary finishes the load before it hands the dictionary to the lookup and to
 * g_dictionary. The mutex guards only the g_dictionary pointer, and callers of ProgramDictionary
 * get a shared reference of their own.
 */
#include "mui/program_dictionary.h"

#include <cstdlib>
#include <mutex>

#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::mutex g_mutex;
std::shared_ptr<const TDict> g_dictionary;

}  // namespace

std::string LanguageFileName() {
    const char* named = std::getenv(kLanguageFileVariable);
    // A variable that is set but empty counts as not set.
    return named && *named ? named : kLanguageFileName;
}

std::shared_ptr<const TDict> InstallProgramDictionary(const std::string& languageName,
                                                      const std::string& fileName) {
    auto dictionary = std::make_shared<TDict>();
    dictionary->Translator().OnLangSelect = [languageName](TTranslator&, std::string& language) {
        if (!languageName.empty())
            language = languageName;
    };
    dictionary->LoadLanguage(fileName, true);
    dictionary->Translator().OnLangSelect = nullptr;  // it held only the switch's value

    std::shared_ptr<const TDict> installed = dictionary;
    // The lookup owns a reference, so its dictionary lives on even after g_dictionary is replaced.
    // text is written only when the key is found.
    SetTextLookup([installed](const std::string& key, std::string& text) {
        auto found = installed->Translator().Find(key);
        if (found)
            text = std::move(*found);
        return found.has_value();
    });
    SetCurrentLanguageName(installed->Language());
    std::lock_guard lock(g_mutex);
    g_dictionary = installed;
    return installed;
}

std::shared_ptr<const TDict> ProgramDictionary() {
    std::lock_guard lock(g_mutex);
    return g_dictionary;
}

void RemoveProgramDictionary() {
    SetTextLookup(nullptr);
    SetCurrentLanguageName("");
    std::lock_guard lock(g_mutex);
    g_dictionary.reset();
}

}  // namespace drovask
