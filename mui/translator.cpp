/*
 * Picks a language, copies its section of the language file into a private list and resolves keys
 * against that list. Loading goes from the locale to an English name, through "Prefs" to a section
 * name, and then to that section's lines, decoded if the file is not UTF-8. Entries are replaced
 * only after the file has been read and a section name found, so a failure before that leaves the
 * former texts in use. Lookups follow references between entries.
 */
#include "mui/translator.h"

#include <charconv>
#include <filesystem>

#include "mui/language_names.h"
#include "mui/legacy_text.h"
#include "platform/program_file.h"

namespace drovask {

namespace {

const std::string kCurrent = "Current";
const std::string kMissing = "\r";  // a stored value is never a single CR

// The search resumes behind the inserted text, so a replacement is not itself replaced. The from
// text must not be empty, or the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The whole text must be a number that fits an int: " 204 " gives 204, while "204x", "" and an
// overflowing number give nothing.
std::optional<int> WholeNumber(const std::string& text) {
    const std::string trimmed = TrimBlanks(text);
    int value = 0;
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size())
        return std::nullopt;
    return value;
}

// An 8-bit section names its code page by a ".font.charset" entry.
int SectionCodePage(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        // The suffix is upper case because TMemIni has already upper-cased the keys.
        if (!line.substr(0, equals).ends_with(".FONT.CHARSET"))
            continue;
        // A charset that is not a number is passed over and the search goes on;
        // "LABEL.FONT.CHARSET=204" settles on code page 1251.
        if (const auto charset = WholeNumber(line.substr(equals + 1)))
            return CodePageOfCharset(*charset);
    }
    return CodePageOfCharset(0);
}

// Looks at the whole file, so one line that is not UTF-8 makes Load treat the chosen section as
// 8-bit text too.
bool AllValidUtf8(const TMemIni& file) {
    for (int i = 0; i < file.Count(); ++i)
        if (!IsValidUtf8(file.Strings(i)))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> ProgramDataFolders() {
    const std::filesystem::path program = ProgramFilePath();
    if (program.empty())
        return {};
    const std::filesystem::path folder = program.parent_path();
    // With the program in /opt/bin, the second folder is /opt/share/drovask. The path is
    // simplified as text, without touching the disk.
    return {folder.string(), (folder / ".." / "share" / "drovask").lexically_normal().string()};
}

// SystemMessagesLocale needs the lambda because its default argument is not part of its function
// type.
TTranslator::TTranslator()
    : SearchFolders(ProgramDataFolders()),
      UserLocale(UserMessagesLocale),
      SystemLocale([] { return SystemMessagesLocale(); }) {}

void TTranslator::SetFileName(const std::string& fileName) {
    // Setting the same name again does not reread the file; call Load for that.
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    if (AutoLoad)
        Load();
}

void TTranslator::SetLangSelectType(TLangSelect type) {
    if (type == m_langSelectType)
        return;
    m_langSelectType = type;
    if (AutoLoad)
        Load();
}

std::string TTranslator::ResolvedFileName() const {
    const std::filesystem::path name(m_fileName);
    if (name.is_absolute())
        return m_fileName;
    for (const std::string& folder : SearchFolders) {
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // The error_code overload keeps a folder that cannot be examined from throwing; it counts
        // as having no such file.
        if (std::filesystem::exists(candidate, error))
            return candidate.string();
    }
    // Never the current folder: whatever file lies where the program was started from
    // would change what it says (the name then fails to load, the built-in texts stay).
    if (!SearchFolders.empty())
        return (std::filesystem::path(SearchFolders.front()) / name).string();
    return {};
}

std::string TTranslator::SelectLanguage() {
    std::string name = "Default";
    // In manual mode no locale is read, and the name stays "Default" unless the handler changes
    // it.
    if (m_langSelectType != lsManual) {
        std::string locale = m_langSelectType == lsUser && UserLocale ? UserLocale() : "";
        if (locale.empty() && SystemLocale)
            locale = SystemLocale();  // a user without settings has the system's
        const std::string english = EnglishLanguageName(locale);
        if (!english.empty())
            name = english;
    }
    // Runs last, so the handler sees the detected name and has the final say over it.
    if (OnLangSelect)
        OnLangSelect(*this, name);
    return name;
}

void TTranslator::Load() {
    if (m_fileName.empty())
        return;
    bool noSection = false;
    try {
        TMemIni file;
        file.LoadFromFile(ResolvedFileName());
        // Set once the file has been read, before a section is known: if none is found, the
        // language name is new while the entries are still the old ones.
        m_language = SelectLanguage();
        // For the locale "de_DE", the key "German" is looked up first. If it is missing or empty,
        // "Default" names the section.
        std::string section = file.ReadString("Prefs", m_language, "");
        if (section.empty() && m_language != "Default")
            section = file.ReadString("Prefs", "Default", "");
        if (section.empty()) {
            noSection = true;
        } else {
            std::vector<std::string> lines = file.SectionLines(section);
            const bool legacy = !AllValidUtf8(file);
            // The code page must come from the raw lines, before they are decoded. The charset
            // keys and numbers are ASCII, so they can be read without knowing the page.
            const int codePage = legacy ? SectionCodePage(lines) : 0;
            // Lines are joined with CR because SetText splits there. The fixed header gives Find
            // one section name whatever the language.
            std::string text = "[" + kCurrent + "]\r";
            for (const std::string& line : lines)
                text += (legacy ? DecodeCodePage(line, codePage) : line) + "\r";
            m_entries.SetText(text);
        }
    } catch (const std::exception&) {
        if (OnLangError)
            OnLangError(*this, leFileError);
        return;
    }
    // Reported outside the try block, so an exception from this handler is not taken for a file
    // error.
    if (noSection && OnLangError)
        OnLangError(*this, leDefaultError);
}

std::optional<std::string> TTranslator::Find(const std::string& key) const {
    if (key.empty())
        return std::nullopt;
    std::string current = key;
    // Depth 0 reads the key itself, so up to 16 references are followed; a value that is still a
    // reference after that gives nothing.
    for (int depth = 0; depth <= kMaxReferenceDepth; ++depth) {
        const std::string value =
            m_entries.ReadString(kCurrent, ReplaceAll(current, "\r", "#13"), kMissing);
        if (value == kMissing)
            return std::nullopt;
        // "%OK%" continues with the key "OK". The value "%%" encloses no key and is returned as
        // ordinary text.
        if (value.size() > 2 && value.front() == '%' && value.back() == '%') {
            current = value.substr(1, value.size() - 2);
            continue;
        }
        return ReplaceAll(value, "#13", "\r");
    }
    return std::nullopt;  // a reference loop: the caller's default
}

std::string TTranslator::Lookup(const std::string& key, const std::string& defaultText) const {
    if (key.empty())
        return defaultText;
    // A text that is found returns here, so the event fires only for a non-empty key without a
    // text. Its handler changes a copy of the default.
    if (auto text = Find(key))
        return *text;
    std::string result = defaultText;
    if (OnUnknownText)
        OnUnknownText(*this, result);
    return result;
}

}  // namespace drovask
