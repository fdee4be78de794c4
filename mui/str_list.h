#pragma once
// An ordered list of text lines, filled from one text or from a file, that reports
// every change. A line ends at CR LF, at CR or at LF, so that a file saved on Windows,
// on an old Mac or by a Linux editor reads alike.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace drovask {

// Raised when a language file cannot be read; the cause is not passed on.
class EFileReadError : public std::runtime_error {
  public:
    EFileReadError() : std::runtime_error("File read error") {}
};

class TStrList {
  public:
    TStrList() = default;
    virtual ~TStrList() = default;

    int Count() const { return static_cast<int>(m_lines.size()); }
    const std::string& Strings(int index) const { return m_lines.at(index); }
    void SetStrings(int index, const std::string& text);
    void Add(const std::string& text);
    void Delete(int index);
    void Clear();

    // Replaces all lines by the pieces of text.
    void SetText(const std::string& text);
    // Reads the whole file and passes it to SetText; reading stops at the first zero
    // byte, and a UTF-8 byte-order mark at the start is skipped. Throws EFileReadError.
    void LoadFromFile(const std::string& fileName);

    // Called after every change of the lines.
    std::function<void(TStrList& sender)> OnChange;

  protected:
    virtual void Changed();
    // True while SetText adds its pieces.
    bool Filling() const { return m_filling; }
    std::vector<std::string>& Lines() { return m_lines; }

  private:
    std::vector<std::string> m_lines;
    bool m_filling = false;
};

}  // namespace drovask
