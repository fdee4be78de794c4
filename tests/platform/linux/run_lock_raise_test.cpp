// A run that holds its locks shared and writes for a while (the put-back of what an
// interrupted run left) makes them exclusive in place: it is had only where no other open
// holds the same bytes, and when it is not had, the shared locks are still held.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/run_lock.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// Whether a run of its own could take the lock now (the lock is then given back).
bool Free(const std::string& path, TLockMode mode, unsigned partition) {
    RunLocks probe;
    TLockHolder holder;
    return probe.Take(path, mode, holder, partition) == 0;
}

TEST(RunLockRaise, AnExclusiveHoldIsHadOnlyWhereNoOtherRunHoldsTheBytes) {
    const struct {
        const char* name;
        unsigned other;  // the other run's part of the file (0: all of it); shared
        unsigned own;    // the raising run's part
        bool raised;
    } cases[] = {
        {"both on all of it", 0, 0, false},
        {"the other on all of it, this one on a partition", 0, 1, false},
        {"the other on a partition, this one on all of it", 2, 0, false},
        {"both on the same partition", 1, 1, false},
        {"on two partitions", 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string file = dir.File("disk.img");
        testing::CreateFile(file, 65536);
        TLockHolder holder;
        RunLocks raising;
        ASSERT_EQ(raising.Take(file, TLockMode::Shared, holder, c.own), 0);
        {
            RunLocks other;
            ASSERT_EQ(other.Take(file, TLockMode::Shared, holder, c.other), 0);
            std::string held;
            const int error = raising.Raise(holder, held);
            if (c.raised) {
                EXPECT_EQ(error, 0);
                EXPECT_FALSE(Free(file, TLockMode::Shared, c.own)) << "not held exclusively";
                raising.Lower();
            } else {
                EXPECT_EQ(error, EWOULDBLOCK);
                EXPECT_EQ(held, file);
            }
            // Shared as before either way: another reader joins, a writer does not.
            EXPECT_TRUE(Free(file, TLockMode::Shared, c.own));
            EXPECT_FALSE(Free(file, TLockMode::Exclusive, c.own));
        }
        // The other run gone, the hold is had, and given back by Lower.
        std::string held;
        ASSERT_EQ(raising.Raise(holder, held), 0);
        EXPECT_FALSE(Free(file, TLockMode::Shared, c.own));
        EXPECT_FALSE(Free(file, TLockMode::Shared, 0));
        raising.Lower();
        EXPECT_TRUE(Free(file, TLockMode::Shared, c.own));
        EXPECT_FALSE(Free(file, TLockMode::Exclusive, c.own));
    }
}

}  // namespace
}  // namespace drovask
