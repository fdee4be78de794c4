#pragma once
// A harness for the image actions: a 16-block map, so that a 16 MiB target moves
// in chunks of exactly 1 MiB, each colouring its own block; a directory for images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"
#include "tests/support/temp_dir.h"

namespace drovask::testing {

constexpr int64_t kMiB = 1048576;

class ImageActionTest : public ::testing::Test {
  protected:
    ImageActionTest() {
        h.driveMap.SetMaxHorizontal(4);
        h.driveMap.SetMaxVertical(4);
    }

    // Bytes that differ from place to place, so that a misplaced chunk shows.
    static void FillCounting(MemoryTarget& target) {
        auto& data = target.Data();
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    }

    static std::vector<uint8_t> FileBytes(const std::string& path) {
        const std::string text = ReadWholeFile(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    static void StoreBytes(const std::string& path, const std::vector<uint8_t>& bytes);

    EngineHarness h;
    TempDir dir;
};

inline void ImageActionTest::StoreBytes(const std::string& path,
                                        const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
}

}  // namespace drovask::testing
