#pragma once
// Language files are UTF-8. A file that is not valid UTF-8 is an older 8-bit file
// written in a Windows code page, which its ".font.charset" entries name.
#include <string>
#include <string_view>

namespace drovask {

bool IsValidUtf8(std::string_view text);

// The Windows code page of a Windows character set number (204 Cyrillic: 1251,
// 238 Central European: 1250, ...); 1252 for 0 and for numbers it does not know.
int CodePageOfCharset(int charset);

// The text in codePage as UTF-8; bytes that the code page lacks become U+FFFD.
std::string DecodeCodePage(std::string_view text, int codePage);

}  // namespace drovask
