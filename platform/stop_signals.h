#pragma once
// SIGINT, SIGTERM and SIGHUP as requests to stop the run in progress.
//
// The handlers are installed without SA_RESTART, so a transfer blocked in a call
// that the kernel can interrupt (a FIFO, a FUSE or network file) returns EINTR
// instead of resuming, and the transfer code gives up with EINTR once a stop signal
// has come. A signal reaches one thread only: the handler passes it on to every
// thread that is inside a transfer (TransferScope), so that a read-ahead thread
// blocked in its read is woken too. A second stop signal of any of the three ends
// the process the default way: the user insists, e.g. on a transfer that no signal
// can interrupt.
#include <cstdio>

namespace drovask {

class StopSignals {
  public:
    // Installs the handlers and clears any stop signal seen before.
    StopSignals();
    // Restores the handlers that were there before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Becomes readable once a stop signal has come (for an event loop to watch).
    int NotifyFd() const;
};

// A write to a pipe whose reader has gone (a log read through `>(head)`) fails with
// EPIPE instead of ending the process by SIGPIPE: the run goes on to its closing lines
// and its report. For the whole process; called once at its start.
void IgnoreBrokenPipes();

// Waits until stream has input to read, or a stop signal has come (also one that came
// before the call); false for the stop. Without installed handlers it waits for input only.
bool WaitForInputOrStop(std::FILE* stream);

// Whether a stop signal has come since the handlers were installed; safe from any thread.
bool StopSignalReceived();
// The number of the first stop signal that came, 0 for none.
int FirstStopSignal();

// Marks the calling thread as inside a transfer for the scope's lifetime, so that a
// stop signal handled elsewhere is passed on to it.
class TransferScope {
  public:
    TransferScope();
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

  private:
    int m_slot = -1;
};

}  // namespace drovask
