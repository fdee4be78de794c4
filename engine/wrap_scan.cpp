#include "engine/wrap_scan.h"

#include <bit>

namespace drovask {

namespace {

// Binomial coefficients of bits choose 0..bits, as counts that saturate at limit.
std::vector<int64_t> Choose(int bits, int64_t limit) {
    std::vector<int64_t> row(static_cast<std::size_t>(bits) + 1, 0);
    row[0] = 1;
    for (int n = 1; n <= bits; ++n)
        for (int k = n; k >= 1; --k)
            row[static_cast<std::size_t>(k)] = std::min(
                limit, row[static_cast<std::size_t>(k)] + row[static_cast<std::size_t>(k - 1)]);
    return row;
}

}  // namespace

std::vector<int64_t> WrapScanOffsets(int64_t size, int64_t stride, int64_t budget) {
    std::vector<int64_t> offsets;
    if (stride <= 0 || size <= stride)
        return offsets;
    const int64_t count = (size - 1) / stride;  // the n with 1 <= n and n * stride < size
    const auto last = static_cast<uint64_t>(count);
    int maxBits = 64;
    if (count > budget) {
        // Every n below 2^width with at most k bits set; those up to count are fewer.
        const int width = std::bit_width(last);
        const std::vector<int64_t> choose = Choose(width, budget + 1);
        int64_t taken = 0;
        maxBits = 0;
        while (maxBits < width && taken + choose[static_cast<std::size_t>(maxBits) + 1] <= budget) {
            ++maxBits;
            taken += choose[static_cast<std::size_t>(maxBits)];
        }
    }
    // Then, as far as the budget goes, the lowest n with one bit more.
    int64_t spare = count > budget ? budget : 0;
    for (uint64_t n = 1; n <= last; ++n)
        spare -= std::popcount(n) <= maxBits ? 1 : 0;
    for (uint64_t n = 1; n <= last; ++n) {
        const int bits = std::popcount(n);
        if (bits <= maxBits || (bits == maxBits + 1 && spare-- > 0))
            offsets.push_back(static_cast<int64_t>(n) * stride);
    }
    return offsets;
}

}  // namespace drovask
