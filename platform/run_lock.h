#pragma once
// Advisory locks that keep runs of this program out of each other's way: a run holds a
// shared lock on what it only reads and an exclusive one on what it writes (flock on the
// file or folder; a block device through a lock file named after its device number, in
// /run/lock), for as long as it runs. A lock that another open holds is
// never waited for: the run is refused, naming the process that holds it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_lock_fd.h"

namespace drovask {

enum class TLockMode { Shared, Exclusive };

// Who holds a lock that was refused, as the system lists it.
struct TLockHolder {
    int pid = 0;           // 0: not found (the lock went meanwhile, or it is not listed)
    bool writing = false;  // it holds the lock exclusively
};

class RunLocks {
  public:
    RunLocks() = default;
    RunLocks(const RunLocks&) = delete;
    RunLocks& operator=(const RunLocks&) = delete;

    // Locks path (a regular file, a block device or a folder; anything else is left
    // alone and counts as locked). 0, or EWOULDBLOCK with holder set, or the errno of a
    // failed open. Locking what this object locks already in the same mode is done.
    int Take(const std::string& path, TLockMode mode, TLockHolder& holder);

  private:
    struct TLockedFile {
        uint64_t device;
        uint64_t node;
        TLockMode mode;
    };
    std::vector<UniqueLockFd> m_held;
    std::vector<TLockedFile> m_taken;
};

}  // namespace drovask
