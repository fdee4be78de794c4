#include "platform/system_error.h"

#include <string.h>

namespace drovask {

std::string SystemErrorText(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace drovask
