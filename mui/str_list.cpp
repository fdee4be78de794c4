#include "mui/str_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace drovask {

namespace {

// A language file is a few hundred lines; anything this large is not one.
constexpr std::uintmax_t kMaxFileSize = 16u * 1024 * 1024;

std::string ReadFileBytes(const std::string& fileName) {
    std::error_code error;
    // Only a regular file: a FIFO would block and a device would never end.
    if (!std::filesystem::is_regular_file(fileName, error))
        throw EFileReadError();
    const std::uintmax_t size = std::filesystem::file_size(fileName, error);
    if (error || size > kMaxFileSize)
        throw EFileReadError();
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        throw EFileReadError();
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw EFileReadError();
    return bytes;
}

}  // namespace

void TStrList::Changed() {
    if (OnChange)
        OnChange(*this);
}

void TStrList::SetStrings(int index, const std::string& text) {
    m_lines.at(index) = text;
    Changed();
}

void TStrList::Add(const std::string& text) {
    m_lines.push_back(text);
    Changed();
}

void TStrList::Delete(int index) {
    (void)m_lines.at(index);  // throws std::out_of_range for a line that is not there
    m_lines.erase(m_lines.begin() + index);
    Changed();
}

void TStrList::Clear() {
    m_lines.clear();
    Changed();
}

void TStrList::SetText(const std::string& text) {
    Clear();
    m_filling = true;
    try {
        std::size_t position = 0;
        while (position < text.size()) {
            const std::size_t end = std::min(text.find_first_of("\r\n", position), text.size());
            Add(text.substr(position, end - position));
            const bool crLf = text.compare(end, 2, "\r\n") == 0;
            position = end + (crLf ? 2 : 1);
        }
    } catch (...) {
        m_filling = false;
        throw;
    }
    m_filling = false;
    Changed();
}

void TStrList::LoadFromFile(const std::string& fileName) {
    std::string text = ReadFileBytes(fileName);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    // Editors put a byte-order mark before UTF-8 text; kept, it would spoil the
    // first line and with it, usually, the first section.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    try {
        SetText(text);
    } catch (...) {
        throw EFileReadError();
    }
}

}  // namespace drovask
