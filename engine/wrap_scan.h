#pragma once
// Where the capacity probe reads to find addresses that wrap at a period that is no
// power of two. The first stride bytes of the device are tagged; a read at an offset
// within stride bytes past a multiple of the period reads one of those tags, so reads
// at every multiple of the stride find every period. Those are size / stride reads,
// one per 8 MiB, a quarter of a million on a 2 TiB disk, and minutes on a stick that
// takes milliseconds per random read. So the reads stop at a budget: the multiples n
// times the stride whose n has the fewest bits set come first, which keeps every n
// below the budget's bit count and, above it, the round numbers that periods are made
// of (24 GiB is 3072 strides of 8 MiB: two bits). A period P is found when the
// multiple of the stride at or just above it, n = ceil(P / stride), is read.
#include <cstdint>
#include <vector>

namespace drovask {

// The most reads of a wrap scan: a few hundred transfers for the rest of the probe
// stay within 5,000.
constexpr int64_t kWrapScanBudget = 4096;

// The offsets to read, in ascending order: n times stride for 1 <= n and n times
// stride < size, all of them when they are at most budget, otherwise every n with at
// most k bits set, k the most that stays within budget, and the lowest n with k + 1
// bits set that the rest of the budget holds.
std::vector<int64_t> WrapScanOffsets(int64_t size, int64_t stride,
                                     int64_t budget = kWrapScanBudget);

}  // namespace drovask
