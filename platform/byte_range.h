#pragma once
// Bytes [from, to) of a device or a file, and a set of them kept merged and in order.
#include <cstdint>
#include <vector>

namespace drovask {

struct TByteRange {
    int64_t from = 0;  // the first byte
    int64_t to = 0;    // one past the last byte

    int64_t Length() const { return to > from ? to - from : 0; }
    bool Empty() const { return to <= from; }
    // Whether [offset, offset + length) shares a byte with the range.
    bool Touches(int64_t offset, int64_t length) const {
        return length > 0 && offset < to && from < offset + length;
    }
    bool Contains(const TByteRange& other) const { return from <= other.from && other.to <= to; }
    bool operator==(const TByteRange&) const = default;
};

// Ranges that overlap or meet are one range; they are held in ascending order.
class TByteRangeSet {
  public:
    void Add(TByteRange range);
    void Add(const TByteRangeSet& other);
    // Whether every byte of range is in the set.
    bool Covers(const TByteRange& range) const;
    bool Empty() const { return m_ranges.empty(); }
    int64_t Bytes() const;
    const std::vector<TByteRange>& Ranges() const { return m_ranges; }

  private:
    std::vector<TByteRange> m_ranges;
};

}  // namespace drovask
