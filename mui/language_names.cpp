/*
 * Works out which locale messages should follow and turns a locale string into an English language
 * name. The environment and a settings file are both reduced to a map of the same variables, and
 * one helper ranks them, so the two sources share one order of precedence. The locale found is a
 * plain string that the caller hands on to the name lookup. No result is cached, so a later call
 * sees changed settings.
 */
#include "mui/language_names.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "mui/mem_ini.h"

namespace drovask {

namespace {

// The views point at string literals, which live as long as the program, so the table owns no
// text.
struct TLanguageCode {
    std::string_view code;  // ISO 639
    std::string_view name;
};

// Codes must be lower case, because EnglishLanguageName lowers its input before comparing. Several
// codes may share a name: "nb", "nn" and "no" all give "Norwegian".
constexpr TLanguageCode kLanguages[] = {
    {"af", "Afrikaans"}, {"ar", "Arabic"},     {"az", "Azerbaijani"}, {"be", "Belarusian"},
    {"bg", "Bulgarian"}, {"bs", "Bosnian"},    {"ca", "Catalan"},     {"cs", "Czech"},
    {"da", "Danish"},    {"de", "German"},     {"el", "Greek"},       {"en", "English"},
    {"eo", "Esperanto"}, {"es", "Spanish"},    {"et", "Estonian"},    {"eu", "Basque"},
    {"fa", "Persian"},   {"fi", "Finnish"},    {"fr", "French"},      {"ga", "Irish"},
    {"gl", "Galician"},  {"he", "Hebrew"},     {"hi", "Hindi"},       {"hr", "Croatian"},
    {"hu", "Hungarian"}, {"hy", "Armenian"},   {"id", "Indonesian"},  {"is", "Icelandic"},
    {"it", "Italian"},   {"ja", "Japanese"},   {"ka", "Georgian"},    {"kk", "Kazakh"},
    {"ko", "Korean"},    {"lt", "Lithuanian"}, {"lv", "Latvian"},     {"mk", "Macedonian"},
    {"ms", "Malay"},     {"nb", "Norwegian"},  {"nl", "Dutch"},       {"nn", "Norwegian"},
    {"no", "Norwegian"}, {"pl", "Polish"},     {"pt", "Portuguese"},  {"ro", "Romanian"},
    {"ru", "Russian"},   {"sk", "Slovak"},     {"sl", "Slovenian"},   {"sq", "Albanian"},
    {"sr", "Serbian"},   {"sv", "Swedish"},    {"th", "Thai"},        {"tr", "Turkish"},
    {"uk", "Ukrainian"}, {"uz", "Uzbek"},      {"vi", "Vietnamese"},  {"zh", "Chinese"},
};

// An empty value counts as unset: LC_ALL="" with LANG="de_DE" gives "de_DE".
std::string FirstSet(const std::map<std::string, std::string>& variables) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto found = variables.find(name);
        if (found != variables.end() && !found->second.empty())
            return found->second;
    }
    return {};
}

}  // namespace

std::string EnglishLanguageName(const std::string& locale) {
    // Tested before the cut below, which would turn "C.UTF-8" into "c", a code the table does not
    // have.
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return "English";
    // Drops territory, encoding and modifier: "pt_BR.UTF-8" leaves "pt" and "sr@latin" leaves
    // "sr". Without such a mark, end is npos and substr keeps the whole string.
    const std::size_t end = locale.find_first_of("_.@");
    std::string code = locale.substr(0, end);
    // Plain ASCII arithmetic keeps the result independent of the C library's current locale.
    for (char& c : code)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const TLanguageCode& language : kLanguages)
        if (language.code == code)
            return std::string(language.name);
    return {};
}

std::string UserMessagesLocale() {
    std::map<std::string, std::string> variables;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name))
            variables[name] = value;
    return FirstSet(variables);
}

std::string SystemMessagesLocale(const std::string& settingsFile) {
    std::map<std::string, std::string> variables;
    // A file that cannot be opened ends the loop at once; the map stays empty and the answer is
    // "C".
    std::ifstream file(settingsFile);
    std::string line;
    while (std::getline(file, line)) {
        line = TrimBlanks(line);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos)
            continue;
        std::string value = TrimBlanks(line.substr(equals + 1));
        // Strips one matching pair of quotes, so "de_DE" in either kind becomes de_DE. The size
        // test keeps a lone quote from serving as both its own start and end.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        variables.emplace(TrimBlanks(line.substr(0, equals)), value);
    }
    const std::string locale = FirstSet(variables);
    return locale.empty() ? "C" : locale;
}

}  // namespace drovask
