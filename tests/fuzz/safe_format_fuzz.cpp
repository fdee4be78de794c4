// Format strings come from language files: any text must format or fall back to
// itself, never crash or read past its arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/safe_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        drovask::SetFormatErrorHandler([](const std::string&, const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string format(reinterpret_cast<const char*>(data), size);
    drovask::SafeFormat(format, {int64_t{-42}, 1234.5, std::string("text"), int64_t{0x1234567890}});
    drovask::SafeFormat(format, {});
    return 0;
}
