// Language files come from translators and users: the reader's normal form, the
// lookups and the decoding of older 8-bit files must survive any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mui/legacy_text.h"
#include "mui/mem_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    drovask::TMemIni ini;
    ini.SetText(text);
    for (int i = 0; i < ini.Count(); ++i) {
        const std::string& line = ini.Strings(i);
        // Every line is a header "[NAME]" or an entry "KEY=value" with a key.
        const bool header = line.size() > 2 && line.front() == '[' && line.back() == ']';
        if (!header && (line.find('=') == std::string::npos || line.front() == '='))
            __builtin_trap();
        if (static_cast<unsigned char>(line.front()) <= ' ' ||
            static_cast<unsigned char>(line.back()) <= ' ')
            __builtin_trap();
    }
    // Normal lines stay as they are.
    const int count = ini.Count();
    ini.Normalize();
    if (ini.Count() != count)
        __builtin_trap();
    ini.ReadString("Prefs", "Default", "");
    const std::string section = text.substr(0, 8);
    ini.ReadString(section, size > 8 ? text.substr(8, 8) : section, "-");
    // Whatever the code page, the result is UTF-8.
    for (int codePage : {1250, 1251, 1252, 932}) {
        if (!drovask::IsValidUtf8(drovask::DecodeCodePage(text, codePage)))
            __builtin_trap();
    }
    return 0;
}
