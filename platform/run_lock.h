#pragma once
// Advisory locks that keep runs of this program out of each other's way: a run holds a
// shared lock on what it only reads and an exclusive one on what it writes, for as long as
// it runs. A file, and a block device through a lock file named after its device number
// (in /run/lock), is locked by byte ranges of its own open (an OFD lock): all of it for a
// run on the whole, one byte for a run on one of its partitions, so that a run on a
// partition keeps clear of the runs on the others but not of a run on the whole disk.
// Each also holds a lock on all of it (flock), shared unless it writes all of it, which
// is all a folder gets. A lock that another open holds is never waited
// for: the run is refused, naming the process that holds it.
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
    // alone and counts as locked): all of it with partition 0, else only what partition
    // N of it stands for (a file or a block device; a folder is always locked whole).
    // 0, or EWOULDBLOCK with holder set, or the errno of a failed open. Locking what this
    // object locks already in the same mode is done.
    int Take(const std::string& path, TLockMode mode, TLockHolder& holder, unsigned partition = 0);

    // Makes every shared lock of this object exclusive, over the same bytes, each at once
    // (no other run gets in between), for a while in which a run that only reads writes.
    // 0; or EWOULDBLOCK with holder set and path naming what is held, or the errno of a
    // lock that cannot be made exclusive (a file this run may not write): then every lock
    // is as it was.
    int Raise(TLockHolder& holder, std::string& path);
    // Makes shared again what Raise made exclusive.
    void Lower();

  private:
    struct TLockedFile {
        uint64_t device;
        uint64_t node;
        unsigned partition;
        TLockMode mode;
        std::string path;
        bool raised = false;
    };
    std::vector<UniqueLockFd> m_held;
    std::vector<TLockedFile> m_taken;
};

// The number of the partition that the block device at path is on its disk (sdb2: 2);
// 0 for a whole disk or anything else.
unsigned BlockPartitionNumber(const std::string& path);

}  // namespace drovask
