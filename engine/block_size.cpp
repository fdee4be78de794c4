#include "engine/block_size.h"

#include <algorithm>

namespace drovask {

int64_t ChunkSize(uint32_t ioUnit, int64_t unitsPerBlock) {
    const int64_t unit = ioUnit == 0 ? 512 : ioUnit;
    // A unit above 1 MiB would give no whole unit per chunk; it is moved in one piece.
    const int64_t largest = unit > kMaxChunk ? unit : kMaxChunk / unit * unit;
    return unitsPerBlock > 0 ? std::min(largest, unitsPerBlock) : largest;
}

}  // namespace drovask
