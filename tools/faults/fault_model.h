#pragma once
// The faults of a disk as one plain model, shared by the in-memory test target
// (tests/support/memory_target.h) and the FUSE fault disk (tools/faultdisk): which ranges
// fail to read or to write, which return unstable bytes, and where the bytes of a
// counterfeit capacity really live. Each front end adds only what is its own (a FUSE
// disk's delays and vanishing, a test target's call counts).
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/byte_range.h"

namespace drovask::faults {

// What becomes of a write past the real capacity: lost, or wrapped onto the start.
enum class PastCapacity { Lose, Wrap };

struct CapacityModel {
    std::optional<std::uint64_t> capacity;  // none: every byte is real
    PastCapacity pastCapacity = PastCapacity::Lose;
    // Wrap only: offsets go modulo this period (above the capacity) and the cells of
    // [capacity, period) are lost, as on a fake whose address lines stop above its flash.
    std::optional<std::uint64_t> wrapPeriod;

    // The cell that holds the byte at offset; nothing when the byte is lost.
    std::optional<std::uint64_t> Cell(std::uint64_t offset) const;
    // How many of the length bytes from offset on map onto consecutive cells, or are
    // lost together: a transfer is cut into such stretches.
    std::uint64_t Stretch(std::uint64_t offset, std::uint64_t length) const;
    // The bytes of real cells of a disk of this size.
    std::uint64_t Cells(std::uint64_t size) const;
};

struct FaultModel {
    std::vector<TByteRange> readFail;
    std::vector<TByteRange> writeFail;
    std::vector<TByteRange> unstable;
    CapacityModel capacity;

    bool ReadFails(std::uint64_t offset, std::uint64_t length) const;
    bool WriteFails(std::uint64_t offset, std::uint64_t length) const;
};

// The unstable bytes: each byte of the ranges keeps its own count of reads, so a read
// split into several requests, or overlapping an earlier one, still sees every byte
// alternate: the first read as stored, the second with its lowest bit flipped.
class UnstableBytes {
  public:
    explicit UnstableBytes(const std::vector<TByteRange>& ranges);
    void Add(const TByteRange& range);
    // Applies one read of the length bytes at offset to data.
    void Read(std::uint64_t offset, unsigned char* data, std::uint64_t length);

  private:
    struct Range {
        TByteRange range;
        std::vector<std::uint64_t> readOddTimes;  // one bit per byte
    };
    std::vector<Range> m_ranges;
};

}  // namespace drovask::faults
