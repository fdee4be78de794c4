#include "engine/stream_steps.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

TEST(TransferSpeed, IsMegabytesPerSecondOverAllGoodTransfersOfTheCall) {
    struct Step {
        int64_t bytes;
        uint64_t microseconds;
        double speed;  // after this transfer
    } steps[] = {
        {1048576, 1000000, 1.0},
        {1048576, 0, 2.0 / 1.000001},  // a transfer too fast to time still counts 1 us
        {2097152, 999999, 2.0},
    };
    TransferSpeed speed;
    for (const Step& step : steps)
        EXPECT_DOUBLE_EQ(speed.Add(step.bytes, step.microseconds), step.speed);

    // A chunk of a fast device takes a quarter of a millisecond: 4,000 MB/s, not 1,000.
    TransferSpeed fast;
    EXPECT_DOUBLE_EQ(fast.Add(1048576, 250), 4000.0);
}

}  // namespace
}  // namespace drovask
