/*
 * Encodes and parses the fixed header of a compressed image byte by byte, so the host's byte order
 * plays no part. The two file functions turn a short transfer or a refused header into
 * EZimHeaderError.
 */
#include "images/zim_format.h"

#include <algorithm>

#include "images/image_file.h"

namespace drovask {

std::array<uint8_t, 2> ZlibHeader(int level) {
    level = ValidZimLevel(level);
    // zlib's classes: 0 fastest (level 1), 1 fast (2 to 5), 2 default (6), 3 best (7 to 9).
    const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    constexpr unsigned kCmf = 0x78;  // deflate, 32 KiB window
    unsigned flg = static_cast<unsigned>(levelClass) << 6;
    // Makes the two bytes, read as one big-endian number, a multiple of 31. For level 9, 78C0h is
    // 30912 with remainder 5, so 26 is added and FLG becomes DAh. At most 31 is added, which
    // leaves the class bits alone.
    flg += 31 - (kCmf * 256 + flg) % 31;
    return {static_cast<uint8_t>(kCmf), static_cast<uint8_t>(flg)};
}

std::array<uint8_t, kZimHeaderSize> EncodeZimHeader(int64_t size) {
    std::array<uint8_t, kZimHeaderSize> bytes{};
    std::copy(kZimSignature.begin(), kZimSignature.end(), bytes.begin());
    bytes[4] = kZimVersion & 0xFF;
    bytes[5] = kZimVersion >> 8;
    const auto value = static_cast<uint64_t>(size);
    for (int i = 0; i < 8; ++i)
        bytes[6 + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

bool ParseZimHeader(const uint8_t* bytes, std::size_t length, TZimHeader& header) {
    header = TZimHeader{};
    if (length < kZimHeaderSize)
        return false;
    std::copy(bytes, bytes + 4, header.Signature.begin());
    header.Version = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size |= static_cast<uint64_t>(bytes[6 + i]) << (8 * i);
    header.Size = static_cast<int64_t>(size);

    if (header.Signature != kZimSignature)
        return false;
    if ((header.Version & 0xFF00) > 0x0100)
        return false;
    // A stored size with its top bit set has become negative and is refused like zero.
    return header.Size > 0;
}

void WriteZimHeader(ImageFile& file, int64_t size) {
    const auto bytes = EncodeZimHeader(size);
    if (file.Write(bytes.data(), kZimHeaderSize) != static_cast<int64_t>(kZimHeaderSize))
        throw EZimHeaderError("ZIM header write error");
}

int64_t ReadZimHeader(ImageFile& file) {
    std::array<uint8_t, kZimHeaderSize> bytes{};
    const int64_t n = file.Read(bytes.data(), kZimHeaderSize);
    TZimHeader header;
    // A negative n must be caught before the cast, which would make it a huge length that passes
    // the parser's length check.
    if (n < 0 || !ParseZimHeader(bytes.data(), static_cast<std::size_t>(n), header))
        throw EZimHeaderError("ZIM header read error");
    return header.Size;
}

}  // namespace drovask
