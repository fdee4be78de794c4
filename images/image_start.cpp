/*
 * Gives a caller the first bytes of an image in one call, opening and closing the file itself.
 * Failures, thrown or returned, become an empty optional.
 */
#include "images/image_start.h"

#include <algorithm>
#include <exception>

#include "images/compressed_reader.h"
#include "images/image_file.h"
#include "images/zim_format.h"

namespace drovask {

std::optional<std::vector<uint8_t>> ReadImageStart(const std::string& path, bool compressed,
                                                   std::size_t count) {
    std::vector<uint8_t> bytes(count);
    const auto wanted = static_cast<int64_t>(count);
    try {
        ImageFile file = ImageFile::OpenForReading(path);
        int64_t got = 0;
        if (compressed) {
            const int64_t size = ReadZimHeader(file);
            CompressedReader reader(file);
            got = reader.Read(bytes.data(), wanted);
            // The header's size tells a short image from a cut stream: with size 1000 and 4096
            // wanted, 1000 bytes are enough, but 700 mean failure.
            if (got < std::min(size, wanted))
                return std::nullopt;  // the stream ends before the image's start does
        } else {
            got = file.Read(bytes.data(), wanted);
            // A raw file may be short; it fails only with an error behind it.
            if (got < 0 || (got < wanted && file.LastError() != 0))
                return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
    } catch (const std::exception&) {
        return std::nullopt;  // cannot be opened, a bad header, a damaged stream
    }
    return bytes;
}

}  // namespace drovask
