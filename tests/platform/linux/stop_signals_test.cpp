// Stop signals: the flag, the wake-up descriptor, the hand-over to a thread blocked in a
// transfer, and the second signal that ends the process.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace drovask {
namespace {

// Whether the thread is blocked in the system call now (/proc shows its number first).
bool BlockedIn(pid_t thread, long call) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return file >> number && number == call;
}

// The signal comes to the main thread (raise); the thread blocked in its read is woken
// only because the handler passes the signal on to it.
TEST(StopSignals, WakeAThreadBlockedInATransfer) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const StopSignals handlers;
        EXPECT_FALSE(StopSignalReceived());

        std::atomic<pid_t> reader{0};
        std::atomic<int> readError{0};
        std::thread blocked([&] {
            const TransferScope scope;
            reader = static_cast<pid_t>(::syscall(SYS_gettid));
            char byte;
            if (::read(pipeFds[0], &byte, 1) < 0)
                readError = errno;
        });
        for (int waited = 0; waited < 10000 && !(reader && BlockedIn(reader, SYS_read));
             waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(BlockedIn(reader, SYS_read));
        ::raise(signal);
        blocked.join();

        EXPECT_EQ(readError, EINTR) << signal;
        EXPECT_TRUE(StopSignalReceived());
        EXPECT_EQ(FirstStopSignal(), signal);
        pollfd wake{handlers.NotifyFd(), POLLIN, 0};
        EXPECT_EQ(::poll(&wake, 1, 0), 1) << "the event loop's descriptor is readable";
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}

// One stop signal is a request; a second one ends the process as the signal does.
TEST(StopSignals, ASecondSignalEndsTheProcess) {
    struct Case {
        int first, second;
        int endSignal;  // 0: the process exits by itself
    } cases[] = {{SIGINT, 0, 0}, {SIGINT, SIGINT, SIGINT}, {SIGTERM, SIGHUP, SIGHUP}};
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const StopSignals handlers;
            ::raise(c.first);
            if (c.second)
                ::raise(c.second);
            ::_exit(StopSignalReceived() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.endSignal) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.endSignal);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

TEST(StopSignals, TheHandlersThatWereThereComeBack) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    { const StopSignals handlers; }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace drovask
