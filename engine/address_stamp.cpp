/*
 * Marks data with its own address at every stride, lowest byte first, and finds addresses that
 * turn up in the wrong place when data is read back. Writing and clearing share one walk over the
 * stamp bytes, so clearing with the same offset and length touches exactly what was written.
 * StampedPattern uses this to move one filled buffer from offset to offset without filling it
 * again.
 */
#include "engine/address_stamp.h"

#include <cstring>

namespace drovask {

namespace {

// Calls put(index in the chunk, stamp byte) for every stamp byte inside the chunk,
// also of a stamp that begins before it.
template <typename Put>
void ForEachStampByte(int64_t offset, int64_t length, Put put) {
    const int64_t end = offset + length;
    // Rounds down, to start with a stamp that may begin before the chunk; the range test below
    // drops its outside bytes.
    for (int64_t stamp = offset / kAddressStampStride * kAddressStampStride; stamp < end;
         stamp += kAddressStampStride) {
        for (int64_t k = 0; k < kAddressStampBytes; ++k) {
            const int64_t at = stamp + k;
            if (at >= offset && at < end)
                put(at - offset, static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (8 * k)));
        }
    }
}

}  // namespace

void StampAddresses(uint8_t* chunk, int64_t offset, int64_t length) {
    ForEachStampByte(offset, length, [chunk](int64_t i, uint8_t byte) { chunk[i] = byte; });
}

void ClearAddressStamps(uint8_t* chunk, int64_t offset, int64_t length, uint8_t value) {
    ForEachStampByte(offset, length, [chunk, value](int64_t i, uint8_t) { chunk[i] = value; });
}

std::optional<TStampAlias> FindStampAlias(const uint8_t* chunk, int64_t offset, int64_t length,
                                          int64_t targetSize) {
    // Rounds up instead, since only a stamp that lies wholly inside the chunk can be compared.
    const int64_t first =
        (offset + kAddressStampStride - 1) / kAddressStampStride * kAddressStampStride;
    for (int64_t stamp = first; stamp + kAddressStampBytes <= offset + length;
         stamp += kAddressStampStride) {
        uint64_t value = 0;
        for (int64_t k = kAddressStampBytes - 1; k >= 0; --k)
            value = (value << 8) | chunk[stamp - offset + k];
        // Zero is also what an empty or erased area reads: no sign of a wrap.
        if (value != 0 && value != static_cast<uint64_t>(stamp) &&
            value % kAddressStampStride == 0 && value < static_cast<uint64_t>(targetSize))
            return TStampAlias{stamp, static_cast<int64_t>(value)};
    }
    return std::nullopt;
}

void StampedPattern::Fill(uint8_t pattern) {
    std::memset(m_buffer, pattern, static_cast<std::size_t>(m_capacity));
    m_pattern = pattern;
    // An offset of -1 means that the buffer holds no stamps to clear.
    m_offset = -1;
    m_length = 0;
}

const uint8_t* StampedPattern::At(int64_t offset, int64_t length) {
    if (offset != m_offset || length != m_length) {
        // The old stamps must go first, with the offset and length they were written for, as the
        // new ones may fall elsewhere. The pointer returned is the same buffer every time, so the
        // next call can change what it shows.
        if (m_offset >= 0)
            ClearAddressStamps(m_buffer, m_offset, m_length, m_pattern);
        StampAddresses(m_buffer, offset, length);
        m_offset = offset;
        m_length = length;
    }
    return m_buffer;
}

}  // namespace drovask
