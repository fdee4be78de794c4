/*
 * Converts text to UTF-8 by running iconv over it in pieces of up to 1024 output bytes. An
 * IconvHandle owns the conversion descriptor for the length of one call, so the state iconv keeps
 * between pieces is not shared between calls.
 */
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace drovask {

namespace {

class IconvHandle {
  public:
    explicit IconvHandle(const std::string& from) : m_handle(iconv_open("UTF-8", from.c_str())) {}
    ~IconvHandle() {
        if (Valid())
            iconv_close(m_handle);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null, so a null check would not notice it.
    bool Valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_handle; }

  private:
    iconv_t m_handle;
};

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding) {
    IconvHandle converter(encoding);
    if (!converter.Valid())
        return std::nullopt;
    std::string result;
    std::string input(text);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        // E2BIG means just that buffer is full: in and inLeft already stand past the converted
        // part, and the next round goes on from there.
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that the encoding does not define (or a cut multi-byte sequence).
            result += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    return result;
}

}  // namespace drovask
