#include "engine/wrap_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace drovask {
namespace {

constexpr int64_t MiB = 1048576;
constexpr int64_t GiB = 1024 * MiB;
constexpr int64_t TiB = 1024 * GiB;

// Below the budget every multiple of the stride is read, as a full scan would; above it
// the reads stay within the budget and still find the round periods of fake devices.
TEST(WrapScanOffsets, EveryStrideUpToTheBudgetAndRoundPeriodsBeyond) {
    const struct {
        const char* name;
        int64_t size;
        int64_t stride;
        bool all;                      // every multiple of the stride below size
        std::vector<int64_t> periods;  // each must be found
    } cases[] = {
        {"test disk", 64 * MiB, MiB, true, {24 * MiB + 512, 40 * MiB + 4096}},
        {"32 GiB stick", 32 * GiB, 8 * MiB, true, {24 * GiB, 17 * GiB + 12345 * 512}},
        {"2 TiB disk",
         2 * TiB,
         8 * MiB,
         false,
         {24 * GiB, 24 * GiB + 512, 3 * GiB + 8 * MiB, TiB + 512, 1536 * GiB, 48 * GiB + 4096,
          (16 + 4 + 1) * GiB + 2 * MiB}},
        {"16 TiB disk", 16 * TiB, 8 * MiB, false, {24 * GiB, 12 * TiB + 512}},
        {"one stride", 8 * MiB, 8 * MiB, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int64_t> offsets = WrapScanOffsets(c.size, c.stride);
        EXPECT_LE(static_cast<int64_t>(offsets.size()), kWrapScanBudget);
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        EXPECT_TRUE(std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end());
        for (const int64_t offset : offsets) {
            EXPECT_EQ(offset % c.stride, 0);
            EXPECT_GT(offset, 0);
            EXPECT_LT(offset, c.size);
        }
        if (c.all) {
            EXPECT_EQ(static_cast<int64_t>(offsets.size()), (c.size - 1) / c.stride);
        } else {
            EXPECT_EQ(static_cast<int64_t>(offsets.size()), kWrapScanBudget)
                << "the budget is left unused";
        }
        // A read within one stride past the period reads a tag of the first stride.
        for (const int64_t period : c.periods) {
            const bool found = std::any_of(offsets.begin(), offsets.end(), [&](int64_t offset) {
                return offset >= period && offset - period < c.stride;
            });
            EXPECT_TRUE(found) << "period " << period;
        }
    }
}

}  // namespace
}  // namespace drovask
