#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/transfer.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

using testing::MemoryTarget;

// One table for every caller: what a transfer's count and errno mean, with the device
// still there and with it gone (EIO alone tells nothing without asking the device).
TEST(TransferOutcome, EveryResultHasOneMeaning) {
    struct Case {
        int64_t count;
        int error;
        bool present;
        TTransferOutcome outcome;
    };
    const Case cases[] = {
        {4096, 0, true, TTransferOutcome::Done},
        {300, 0, true, TTransferOutcome::Short},
        {0, 0, true, TTransferOutcome::Short},
        {0, EINTR, true, TTransferOutcome::Stop},
        {1024, EINTR, true, TTransferOutcome::Stop},
        {0, ENOSPC, true, TTransferOutcome::NoSpace},
        {0, EIO, true, TTransferOutcome::DeviceError},
        {0, EIO, false, TTransferOutcome::DeviceGone},
        {0, EBADF, false, TTransferOutcome::DeviceError},
        {0, ENODEV, true, TTransferOutcome::DeviceGone},
        {0, ENXIO, true, TTransferOutcome::DeviceGone},
        {0, ENOMEDIUM, true, TTransferOutcome::DeviceGone},
        {0, ENOTCONN, true, TTransferOutcome::DeviceGone},      // a FUSE server that stopped
        {0, ESHUTDOWN, true, TTransferOutcome::DeviceGone},     // a transport shut down
        {0, ECONNABORTED, true, TTransferOutcome::DeviceGone},  // a transfer under way then
        {2048, EIO, true, TTransferOutcome::DeviceError},  // part moved, then the device failed
    };
    for (const Case& c : cases) {
        MemoryTarget target(8192);
        if (!c.present) {
            target.VanishAt(0, EIO);
            uint8_t byte = 0;
            ASSERT_EQ(target.ReadAt(0, &byte, 1).error, EIO);
            ASSERT_FALSE(target.Present());
        }
        EXPECT_EQ(ClassifyTransfer(target, {c.count, c.error}, 4096), c.outcome)
            << c.count << " bytes, " << std::strerror(c.error) << ", present " << c.present;
    }
    MemoryTarget target(8192);
    EXPECT_EQ(ClassifyError(target, 0), TTransferOutcome::Done) << "a flush that worked";
}

}  // namespace
}  // namespace drovask
