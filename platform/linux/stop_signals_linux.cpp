// Stop signals: a flag, a pipe to wake an event loop, and the hand-over to threads
// blocked in transfers. Everything the handler touches is async-signal-safe.
#include "platform/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace drovask {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTransferSlots = 16;
// Marks a signal that the handler passed on itself, so that it is not counted again.
constexpr int kPassedOn = 0x44524F56;

std::atomic<int> g_firstSignal{0};
std::atomic<pid_t> g_transferThreads[kTransferSlots];
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

pid_t ThisThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool PassedOnByUs(const siginfo_t* info) {
    return info && info->si_code == SI_QUEUE && info->si_pid == ::getpid() &&
           info->si_value.sival_int == kPassedOn;
}

void PassOn(int signal, pid_t thread) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    info.si_uid = ::getuid();
    info.si_value.sival_int = kPassedOn;
    ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), thread, signal, &info);
}

void OnStopSignal(int signal, siginfo_t* info, void*) {
    if (PassedOnByUs(info))
        return;  // it has done its work: the blocked call in this thread returns EINTR
    const int savedErrno = errno;
    int none = 0;
    if (!g_firstSignal.compare_exchange_strong(none, signal)) {
        // The second one: end the way the signal ends a process, once this handler returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    }
    const pid_t self = ThisThread();
    for (std::atomic<pid_t>& slot : g_transferThreads) {
        const pid_t thread = slot.load();
        if (thread > 0 && thread != self)
            PassOn(signal, thread);
    }
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    char drained[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], drained, sizeof drained) > 0) {
    }
    g_firstSignal = 0;
    struct sigaction action {};
    action.sa_sigaction = OnStopSignal;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked call returns EINTR
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

int StopSignals::NotifyFd() const {
    return g_pipe[0];
}

bool WaitForInputOrStop(std::FILE* stream) {
    pollfd waited[2] = {{::fileno(stream), POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
    const nfds_t count = g_pipe[0] >= 0 ? 2 : 1;
    for (;;) {
        if (StopSignalReceived())
            return false;
        const int ready = ::poll(waited, count, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (count == 2 && (waited[1].revents & POLLIN) != 0)
            return false;
        return true;  // input, its end, or an error that the read then meets
    }
}

bool StopSignalReceived() {
    return g_firstSignal.load() != 0;
}

int FirstStopSignal() {
    return g_firstSignal.load();
}

TransferScope::TransferScope() {
    const pid_t self = ThisThread();
    for (int i = 0; i < kTransferSlots; ++i) {
        pid_t free = 0;
        if (g_transferThreads[i].compare_exchange_strong(free, self)) {
            m_slot = i;
            return;
        }
    }
}

TransferScope::~TransferScope() {
    if (m_slot >= 0)
        g_transferThreads[m_slot] = 0;
}

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace drovask
