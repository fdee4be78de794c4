/*
 * Scales 64-bit positions down to int by one divisor, which SetMaximum chooses and BarValue
 * reuses.
 */
#include "app/progress_scale.h"

#include <algorithm>
#include <limits>

namespace drovask {

int TProgressScale::SetMaximum(int64_t maximum) {
    constexpr int64_t kLimit = std::numeric_limits<int>::max();
    maximum = std::max<int64_t>(maximum, 0);
    // Rounds up: a maximum of kLimit + 1 gives divisor 2.
    m_divisor = maximum > kLimit ? (maximum + kLimit - 1) / kLimit : 1;
    return static_cast<int>(maximum / m_divisor);
}

int TProgressScale::BarValue(int64_t position) const {
    return static_cast<int>(std::max<int64_t>(position, 0) / m_divisor);
}

}  // namespace drovask
