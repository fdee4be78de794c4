#pragma once
// The program's dictionary: one translator whose settings load nothing by themselves;
// LoadLanguage reads the file.
#include <string>

#include "mui/translator.h"

namespace drovask {

class TDict {
  public:
    TDict() { m_translator.AutoLoad = false; }

    TTranslator& Translator() { return m_translator; }
    const TTranslator& Translator() const { return m_translator; }

    // Reads fileName; an error that escapes the load is raised again unless
    // ignoreErrors is set.
    void LoadLanguage(const std::string& fileName, bool ignoreErrors);
    // The text for key; its default, or the key itself when no default is given.
    std::string TranslateText(const std::string& key, const std::string& defaultText) const;
    // The language name of the last load; empty if no file was ever read.
    const std::string& Language() const { return m_translator.Language(); }

  private:
    TTranslator m_translator;
};

}  // namespace drovask
