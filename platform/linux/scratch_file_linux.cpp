/*
 * Creates a uniquely named file of a given size and returns its path, or an empty string on
 * failure.
 */
#include "platform/scratch_file.h"

#include <stdlib.h>
#include <unistd.h>

namespace drovask {

std::string CreateScratchFile(const std::string& folder, const std::string& prefix,
                              const std::string& suffix, int64_t size) {
    std::string pattern = folder + "/" + prefix + "XXXXXX" + suffix;
    // mkstemps replaces the six X in place, so pattern then holds the real name; the suffix length
    // tells it where they end.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return {};
    // Growing a file this way sets its length without necessarily reserving disk space.
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized) {
        ::unlink(pattern.c_str());
        return {};
    }
    return pattern;
}

}  // namespace drovask
