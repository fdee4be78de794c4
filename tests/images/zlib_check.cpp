/*
 * Inflates a zlib stream strictly and generates sample content from a seed. InflateWhole collects
 * the output piece by piece and accepts a stream only if it ends exactly where the input does. The
 * content functions use std::mt19937, whose sequence the C++ standard fixes, so a size and seed
 * give the same bytes on each run.
 */
#include "tests/images/zlib_check.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace drovask::testing {

std::optional<std::vector<uint8_t>> InflateWhole(const std::vector<uint8_t>& stream) {
    // Zeroed fields make zlib use its own allocation functions.
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return std::nullopt;
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(1 << 16);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    int ret = Z_OK;
    // Anything but Z_OK ends the loop: the end of the stream, damaged data, or Z_BUF_ERROR when a
    // cut-off stream allows no more progress.
    while (ret == Z_OK) {
        s.next_out = piece.data();
        s.avail_out = static_cast<uInt>(piece.size());
        ret = inflate(&s, Z_NO_FLUSH);
        // What inflate produced is the buffer size less the room left: 65000 bytes left of 65536
        // means 536 new ones.
        out.insert(out.end(), piece.data(), piece.data() + (piece.size() - s.avail_out));
        if (ret == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    // Z_STREAM_END comes only after the Adler-32 matched; remaining input means that something
    // follows the stream.
    const bool whole = ret == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!whole)
        return std::nullopt;
    return out;
}

std::vector<uint8_t> RandomContent(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
    return data;
}

std::vector<uint8_t> MixedContent(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    static const std::string words[] = {"sector ", "cluster ",   "FAT32 ",     "boot ",
                                        "\r\n",    "directory ", "0123456789", "image "};
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        const std::size_t run = 1 + random() % 50000;
        switch (random() % 4) {
            case 0:
                // The words have 2 to 10 bytes, so the length is only roughly run; a run below 8
                // adds nothing and the outer loop draws again.
                for (std::size_t i = 0; i < run / 8; ++i) {
                    const std::string& word = words[random() % 8];
                    data.insert(data.end(), word.begin(), word.end());
                }
                break;
            case 1:
                data.insert(data.end(), run, 0);
                break;
            case 2:
                for (std::size_t i = 0; i < run; ++i)
                    data.push_back(static_cast<uint8_t>(random()));
                break;
            default:
                // A copy of something earlier, possibly far back.
                if (!data.empty()) {
                    const std::size_t from = random() % data.size();
                    // Limits the copy to bytes that existed before it began.
                    const std::size_t length = std::min(run, data.size() - from);
                    for (std::size_t i = 0; i < length; ++i)
                        data.push_back(data[from + i]);
                }
        }
    }
    // The last run may go past the requested size and is cut here.
    data.resize(size);
    return data;
}

}  // namespace drovask::testing
