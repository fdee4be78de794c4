#pragma once
// The address stamp of the write and read test: the first 8 bytes at every 64 KiB of
// the target hold that offset (little-endian) in place of the pattern byte. A device
// that wraps its addresses stores a constant pattern back on itself unseen; the stamps
// differ, so a later write over earlier data shows as a mismatch. The stamps depend on
// the offset alone, so a delayed write and a delayed verify in another run agree.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace drovask {

constexpr int64_t kAddressStampStride = 65536;
constexpr int64_t kAddressStampBytes = 8;

// Writes the stamps that fall in [offset, offset + length) into chunk, whose first
// byte is the one at offset.
void StampAddresses(uint8_t* chunk, int64_t offset, int64_t length);

// Puts value back at the stamps that fall in [offset, offset + length).
void ClearAddressStamps(uint8_t* chunk, int64_t offset, int64_t length, uint8_t value);

struct TStampAlias {
    int64_t at = 0;         // the offset read
    int64_t writtenAt = 0;  // the offset whose stamp it holds
};

// The first whole stamp of the chunk read at offset that holds another offset's stamp
// (a nonzero multiple of the stride below targetSize, not its own): the addresses wrap.
std::optional<TStampAlias> FindStampAlias(const uint8_t* chunk, int64_t offset, int64_t length,
                                          int64_t targetSize);

// A chunk-sized buffer of one pattern byte, stamped for the chunk asked for. Only the
// stamp positions change from chunk to chunk.
class StampedPattern {
  public:
    StampedPattern(uint8_t* buffer, int64_t capacity) : m_buffer(buffer), m_capacity(capacity) {}
    void Fill(uint8_t pattern);
    // The expected bytes of the chunk at offset; valid until the next call.
    const uint8_t* At(int64_t offset, int64_t length);

  private:
    uint8_t* m_buffer;
    int64_t m_capacity;
    uint8_t m_pattern = 0;
    int64_t m_offset = -1;
    int64_t m_length = 0;
};

}  // namespace drovask
