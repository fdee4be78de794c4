#include "run/remaining_time.h"

#include <algorithm>
#include <cmath>

namespace drovask {

std::optional<uint64_t> PassRemainingMs(uint64_t elapsedMs, int64_t done, int64_t total) {
    if (done <= 0)
        return std::nullopt;
    const double msPerUnit = static_cast<double>(elapsedMs) / static_cast<double>(done);
    const double remain = std::nearbyint(static_cast<double>(total - done) * msPerUnit);
    return static_cast<uint64_t>(std::max(remain, 0.0));
}

}  // namespace drovask
