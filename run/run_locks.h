#pragma once
// The locks a run holds on what it works on, so that two runs of this program never work
// on one device or file at once where one of them writes (platform/run_lock.h).
#include <string>

#include "platform/run_lock.h"
#include "run/run_options.h"

namespace drovask {

// Locks the run's target: exclusively when the run writes to it, else shared. A
// partition also locks its part of its disk (which a run on the whole disk keeps out),
// and a loop device the file behind it. Empty when
// every lock was had; otherwise the refusal, which names who holds the lock. What cannot
// be examined is left to the open that follows, which names its error.
std::string TakeRunLocks(const TRunOptions& options, bool writes, RunLocks& locks);

// Holds the locks of a run exclusively while it is alive, from a run that took them shared
// and now writes for a moment (the put-back of what an interrupted run left). Refused()
// is empty when they were had; otherwise it names who holds the device, and the locks
// stay shared.
class ExclusiveRunLocks {
  public:
    explicit ExclusiveRunLocks(RunLocks& locks);
    ~ExclusiveRunLocks();
    ExclusiveRunLocks(const ExclusiveRunLocks&) = delete;
    ExclusiveRunLocks& operator=(const ExclusiveRunLocks&) = delete;

    const std::string& Refused() const { return m_refused; }

  private:
    RunLocks& m_locks;
    std::string m_refused;
};

}  // namespace drovask
