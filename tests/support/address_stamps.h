#pragma once
// What a write phase of the write and read test leaves on its target: the pattern, and at
// every 64 KiB the offset there in 8 bytes, little-endian. Built here on its own, so that
// a test compares the program's stamps with this layout rather than with themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace drovask::testing {

inline std::string StampedPatternBytes(int64_t size, uint8_t pattern) {
    std::string bytes(static_cast<std::size_t>(size), static_cast<char>(pattern));
    for (int64_t at = 0; at < size; at += 65536)
        for (int k = 0; k < 8 && at + k < size; ++k)
            bytes[static_cast<std::size_t>(at + k)] = static_cast<char>(at >> (8 * k));
    return bytes;
}

inline std::vector<uint8_t> StampedPatternImage(int64_t size, uint8_t pattern) {
    const std::string bytes = StampedPatternBytes(size, pattern);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A file as a delayed write of pattern leaves it.
inline void CreateStampedFile(const std::string& path, int64_t size, uint8_t pattern) {
    const std::string bytes = StampedPatternBytes(size, pattern);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Whether bytes (from offset 0 of the target) hold the stamped pattern; names the first
// offset that differs.
inline ::testing::AssertionResult HoldsStampedPattern(const std::string& bytes, uint8_t pattern) {
    const std::string expected = StampedPatternBytes(static_cast<int64_t>(bytes.size()), pattern);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "differs at " << i << ": " << int(uint8_t(bytes[i])) << " for "
                   << int(uint8_t(expected[i]));
    return ::testing::AssertionSuccess();
}

}  // namespace drovask::testing
