#pragma once
// Chooses the language of the user interface, takes that language's entries out of
// the language file and answers text lookups by key.
//
// The file's "Prefs" section maps language names to sections ("German=German"); its
// key "Default" names the section for languages without an entry of their own. In a
// value, "#13" stands for a line break, and a whole value "%key%" is the text of that
// key. After a successful load the translator is only read, so lookups from several
// threads at once are safe.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mui/mem_ini.h"

namespace drovask {

enum TLangSelect { lsSystem, lsUser, lsManual };
enum TLangError { leFileError, leDefaultError };

class TTranslator {
  public:
    TTranslator();

    const std::string& FileName() const { return m_fileName; }
    // A new name loads the file at once while AutoLoad is set.
    void SetFileName(const std::string& fileName);
    TLangSelect LangSelectType() const { return m_langSelectType; }
    void SetLangSelectType(TLangSelect type);
    bool AutoLoad = true;

    // The language name found at the last successful read of the file.
    const std::string& Language() const { return m_language; }
    // The entries of the chosen language under the single section "Current".
    const TMemIni& Entries() const { return m_entries; }

    // Reads the file and rebuilds the entries; failures go to OnLangError, never out.
    void Load();
    // "Default", or the English name of the system's or the user's language, as the
    // OnLangSelect handler leaves it.
    std::string SelectLanguage();
    // The text for key, or defaultText (as OnUnknownText leaves it) when the language
    // has none. An empty key gives defaultText without looking.
    std::string Lookup(const std::string& key, const std::string& defaultText) const;
    // The text for key when the language has one, without any event.
    std::optional<std::string> Find(const std::string& key) const;

    std::function<void(TTranslator& sender, std::string& language)> OnLangSelect;
    std::function<void(TTranslator& sender, TLangError error)> OnLangError;
    std::function<void(const TTranslator& sender, std::string& text)> OnUnknownText;

    // Folders in which a relative FileName is looked for, and only there (never in the
    // current folder): the program's folder and the installed data folder beside it.
    std::vector<std::string> SearchFolders;
    // Where the language names come from: the locale settings of the user and of
    // the system (replaceable so that the choice can be shown on any machine).
    std::function<std::string()> UserLocale;
    std::function<std::string()> SystemLocale;

    // A chain of "%key%" references longer than this is taken for a loop.
    static constexpr int kMaxReferenceDepth = 16;

  private:
    std::string ResolvedFileName() const;

    TMemIni m_entries;
    std::string m_language;
    TLangSelect m_langSelectType = lsUser;
    std::string m_fileName;
};

// The folder of the running program and ../share/drovask beside it.
std::vector<std::string> ProgramDataFolders();

}  // namespace drovask
