/*
 * Keeps a list of language-file lines in normal form and answers lookups by scanning it. Changed
 * runs Normalize before it passes a change on, so lookups need to upper-case and trim only the
 * name they are asked for and can then compare it with the stored lines directly. FindSection
 * gives the index of a header, FindKey counts from that header, and ReadString joins the two.
 */
#include "mui/mem_ini.h"

namespace drovask {

namespace {

bool IsHeader(const std::string& line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The normal form of one line; empty when the line is to be removed.
std::string NormalLine(const std::string& raw) {
    const std::string line = TrimBlanks(raw);
    if (line.empty() || line.front() == ';')
        return {};
    // Tested before the equals sign, so "[a=b]" is a section header and not an entry.
    if (IsHeader(line)) {
        const std::string name = TrimBlanks(line.substr(1, line.size() - 2));
        return name.empty() ? std::string() : std::string("[").append(UpperAscii(name)).append("]");
    }
    // Only the first equals sign splits the line: "name = a=b" becomes "NAME=a=b". A line without
    // one, or starting with one, has no key and is dropped.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0)
        return {};
    return UpperAscii(TrimBlanks(line.substr(0, equals))) + "=" +
           TrimBlanks(line.substr(equals + 1));
}

}  // namespace

std::string UpperAscii(std::string text) {
    // Plain range checks instead of toupper keep the bytes of UTF-8 letters unchanged in every
    // locale.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void TMemIni::Changed() {
    // While SetText adds its pieces the lines stay raw, and its final Changed normalizes them all;
    // OnChange still hears of each piece.
    if (!Filling())
        Normalize();
    TStrList::Changed();
}

void TMemIni::Normalize() {
    if (m_normalizing)
        return;
    m_normalizing = true;
    std::vector<std::string>& lines = Lines();
    // kept never passes i, so packing the lines in place cannot overwrite one that is still to be
    // read. Writing through Lines() does not call Changed.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string normal = NormalLine(lines[i]);
        if (!normal.empty())
            lines[kept++] = std::move(normal);
    }
    lines.resize(kept);
    m_normalizing = false;
}

int TMemIni::FindSection(const std::string& name) const {
    const std::string header = std::string("[").append(UpperAscii(TrimBlanks(name))).append("]");
    for (int i = 0; i < Count(); ++i)
        if (Strings(i) == header)
            return i;
    return -1;
}

bool TMemIni::IsSection(int index) const {
    return IsHeader(Strings(index));
}

int TMemIni::FindKey(int sectionIndex, const std::string& key) const {
    if (sectionIndex < 0)
        return 0;
    // The equals sign belongs to the prefix, so "LANG" does not match "LANGUAGE=...".
    const std::string prefix = UpperAscii(TrimBlanks(key)) + "=";
    for (int i = sectionIndex + 1; i < Count() && !IsSection(i); ++i)
        if (Strings(i).starts_with(prefix))
            return i - sectionIndex;
    return 0;
}

std::string TMemIni::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultText) const {
    const int sectionIndex = FindSection(section);
    if (sectionIndex < 0)
        return defaultText;
    const int distance = FindKey(sectionIndex, key);
    if (distance == 0)
        return defaultText;
    const std::string& line = Strings(sectionIndex + distance);
    std::string value = line.substr(line.find('=') + 1);
    // Quotes come off after the outer blanks were trimmed, so blanks inside them survive. The size
    // check keeps a value that is one lone quote as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

std::vector<std::string> TMemIni::SectionLines(const std::string& name) const {
    std::vector<std::string> lines;
    const int sectionIndex = FindSection(name);
    if (sectionIndex < 0)
        return lines;
    for (int i = sectionIndex + 1; i < Count() && !IsSection(i); ++i)
        lines.push_back(Strings(i));
    return lines;
}

}  // namespace drovask
