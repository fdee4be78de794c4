#pragma once
#include <cstdint>

namespace drovask {

constexpr int64_t kMaxChunk = 1048576;
constexpr int64_t kProgressUnit = 131072;

// The chunk of a streaming action: the largest multiple of ioUnit not above 1 MiB,
// or the drive map's block if smaller. A unit above 1 MiB is one chunk by itself.
int64_t ChunkSize(uint32_t ioUnit, int64_t unitsPerBlock);

}  // namespace drovask
