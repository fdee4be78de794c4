#pragma once
// A list of language-file lines held in one normal form: section headers "[NAME]" and
// entries "KEY=value", names upper-cased (ASCII letters only: the file is UTF-8, and
// other bytes are compared as they are), blank lines, comments (";") and malformed
// lines removed. Lookups scan one section; the first section and the first key of a
// name win.
#include <string>

#include "mui/str_list.h"

#include "platform/text_trim.h"

namespace drovask {

class TMemIni : public TStrList {
  public:
    // Brings all lines into normal form; runs after every change of the lines (once
    // at the end of a SetText, which gives the same lines as after every piece).
    void Normalize();

    // Index of the header of the first section Name, -1 if there is none.
    int FindSection(const std::string& name) const;
    bool IsSection(int index) const;
    // Distance from the section header to the first entry Key of that section; 0 if
    // the section has none or sectionIndex is -1.
    int FindKey(int sectionIndex, const std::string& key) const;
    // The value of key in section, without enclosing double quotes; defaultText when
    // the section or the key does not exist. An empty value is a value.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultText) const;

    // The lines of the first section Name after its header, up to the next header.
    std::vector<std::string> SectionLines(const std::string& name) const;

  protected:
    void Changed() override;

  private:
    bool m_normalizing = false;
};

std::string UpperAscii(std::string text);

}  // namespace drovask
