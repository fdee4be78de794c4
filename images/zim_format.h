#pragma once
// The compressed image (.zim): a packed 14-byte little-endian header — "ZIM!",
// a 16-bit version (major in the high byte), the 64-bit signed size of the
// target — followed by one zlib stream of exactly that many bytes.
//
// The header is parsed from bytes here; ReadZimHeader and WriteZimHeader put the
// parser on a file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace drovask {

class ImageFile;

constexpr std::size_t kZimHeaderSize = 14;
constexpr uint16_t kZimVersion = 0x0101;
constexpr std::array<uint8_t, 4> kZimSignature = {0x5A, 0x49, 0x4D, 0x21};  // "ZIM!"

// zlib settings of every compressed image: 32 KiB window with the zlib wrapper,
// memory level 8, default strategy, and a level from 1 (fastest) to 9 (best
// compression, the default).
constexpr int kZimLevel = 9;
constexpr int kZimFastestLevel = 1;

// level when it is 1 to 9, else the default.
constexpr int ValidZimLevel(int level) {
    return level >= kZimFastestLevel && level <= kZimLevel ? level : kZimLevel;
}

// The two bytes that open a zlib stream with a 32 KiB window made at level: CMF
// 78h, then FLG with the level's class in FLEVEL (as zlib itself writes it) and
// the check bits.
std::array<uint8_t, 2> ZlibHeader(int level);
constexpr int kZimWindowBits = 15;
constexpr int kZimMemLevel = 8;

// The file buffers of the compressed writer and reader.
constexpr std::size_t kZimFileBuffer = 65536;

struct TZimHeader {
    std::array<uint8_t, 4> Signature{};
    uint16_t Version = 0;
    int64_t Size = 0;
};

std::array<uint8_t, kZimHeaderSize> EncodeZimHeader(int64_t size);

// Checks, in this order: 14 bytes present, the signature exactly, a major version
// of at most 1 (the minor byte is not looked at), a size above zero.
// False when any check fails; header then holds what could be decoded.
bool ParseZimHeader(const uint8_t* bytes, std::size_t length, TZimHeader& header);

class EZimHeaderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes the header at the file's current position (its start). Throws
// EZimHeaderError "ZIM header write error" when fewer than 14 bytes were written.
void WriteZimHeader(ImageFile& file, int64_t size);

// Reads and checks the header from the file's start; the file then stands at
// offset 14. Throws EZimHeaderError "ZIM header read error" on any failure.
int64_t ReadZimHeader(ImageFile& file);

}  // namespace drovask
