#pragma once
// Test helpers: sample content and a strict inflate of one whole zlib stream.
#include <cstdint>
#include <optional>
#include <vector>

namespace drovask::testing {

// Inflates one zlib stream (zlib wrapper, any window) and requires that it ends
// with a correct Adler-32 and uses every byte given; nullopt otherwise.
std::optional<std::vector<uint8_t>> InflateWhole(const std::vector<uint8_t>& stream);

// Content with the kinds a drive holds: text-like runs, zeros, random bytes and
// repeats that reach back further than one block.
std::vector<uint8_t> MixedContent(std::size_t size, uint32_t seed = 1);
std::vector<uint8_t> RandomContent(std::size_t size, uint32_t seed = 1);

}  // namespace drovask::testing
