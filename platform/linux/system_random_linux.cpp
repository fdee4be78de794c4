/*
 * Fills a buffer with the kernel's random bytes, asking again after a short or interrupted read.
 */
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace drovask {

bool SystemRandomBytes(void* buffer, std::size_t length) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t got = getrandom(bytes, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The buffer may be partly filled by now, so its content must not be used.
            return false;
        }
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace drovask
