#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host.h"

namespace drovask {
namespace {

// A process is named while it runs; killed, it runs nothing, also before its parent has
// waited for it (the journal of a killed run and a killed save's partial image count on
// that to be left to the next run).
TEST(ProcessName, NamesARunningProcessAndNoneOnceItWasKilledEvenBeforeItIsWaitedFor) {
    EXPECT_FALSE(ProcessName(CurrentProcessId()).empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_EQ(ProcessName(child), ProcessName(CurrentProcessId()))
        << "a fork runs the same program";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    siginfo_t info{};
    // Waits until it is dead but leaves it a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(ProcessName(child), "") << "a zombie runs no program";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(ProcessName(child), "");
}

}  // namespace
}  // namespace drovask
