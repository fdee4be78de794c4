/*
 * Checks how half-open byte ranges, first byte in and end out, merge in a set and answer coverage
 * questions, and how a single range meets a transfer. The set tests run tables of inputs with
 * expected results and name the failing row.
 */
#include "platform/byte_range.h"

#include <gtest/gtest.h>

#include <vector>

namespace drovask {
namespace {

using Ranges = std::vector<TByteRange>;

// Whatever the order of the adds, the set holds each stretch once, in order; ranges that
// only meet are one stretch, an empty range adds nothing.
TEST(ByteRangeSet, AddsMergeOverlappingAndAdjacentRangesInOrder) {
    struct Case {
        const char* name;
        Ranges added;
        Ranges held;
    };
    const Case cases[] = {
        {"apart, added backwards", {{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}},
        {"meeting", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"overlapping", {{5, 15}, {0, 10}}, {{0, 15}}},
        {"inside", {{0, 100}, {20, 30}}, {{0, 100}}},
        {"bridging three", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
        {"bridging two of three", {{0, 10}, {20, 30}, {40, 50}, {25, 40}}, {{0, 10}, {20, 50}}},
        {"empty", {{10, 10}, {30, 20}}, {}},
        {"one byte apart", {{0, 10}, {11, 20}}, {{0, 10}, {11, 20}}},
    };
    for (const Case& c : cases) {
        TByteRangeSet set;
        for (const TByteRange& range : c.added)
            set.Add(range);
        EXPECT_EQ(set.Ranges(), c.held) << c.name;
        // Summed from the expected stretches, so overlapped bytes must count once: {5, 15} and {0,
        // 10} give 15, not 20.
        int64_t bytes = 0;
        for (const TByteRange& range : c.held)
            bytes += range.Length();
        EXPECT_EQ(set.Bytes(), bytes) << c.name;
    }
}

TEST(ByteRangeSet, CoversOnlyWhatOneStretchHoldsWhole) {
    TByteRangeSet set;
    set.Add({0, 10});
    set.Add({20, 30});
    struct Case {
        TByteRange range;
        bool covered;
    };
    // {5, 25} starts and ends in held stretches but crosses the gap from 10 to 20.
    const Case cases[] = {
        {{0, 10}, true},  {{2, 8}, true},    {{20, 30}, true},  {{5, 25}, false},
        {{9, 11}, false}, {{30, 31}, false}, {{10, 20}, false}, {{15, 15}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set.Covers(c.range), c.covered) << c.range.from << "-" << c.range.to;
}

TEST(ByteRange, TouchesSharesAByteAndNothingElse) {
    const TByteRange range{100, 200};
    EXPECT_TRUE(range.Touches(199, 1));
    // The arguments are offset and length: 101 bytes from 0 end with byte 100, the range's first.
    EXPECT_TRUE(range.Touches(0, 101));
    EXPECT_FALSE(range.Touches(200, 10)) << "the end is outside";
    EXPECT_FALSE(range.Touches(0, 100)) << "a range that only meets it";
    EXPECT_FALSE(range.Touches(150, 0)) << "an empty transfer";
}

}  // namespace
}  // namespace drovask
