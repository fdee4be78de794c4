#pragma once
// Where the thread runs that checks each chunk right after it was read.
//
// On a processor whose cores sit in groups with a cache of their own (as many server
// and virtual machines are), reading a chunk that the device's copy has just written
// on a core of another group (a loop device's kernel worker, say) takes about twice as
// long as within the group, and it slows that copy as well: the check then holds the
// reads back. The checking thread times each chunk's check; while the check runs well
// above what the processor takes for data in its cache, the thread moves on to the
// next CPU it may run on, a bounded number of times, and it stays where the check is
// fast. The thread may run on all its CPUs again when the object goes. Nothing of what
// is read or checked changes: only where the check runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace drovask {

class CheckPlacement {
  public:
    // Runs the calling thread on one CPU (false when the system refused; the next move
    // then tries the CPU after it).
    using MoveFunction = std::function<bool(int cpu)>;

    // fastUsPerMiB: the check's time for data in the cache; cpus: where the thread may
    // run, current: where it runs now; move places it; restore, run at the end after a
    // move, gives it all its CPUs back.
    CheckPlacement(double fastUsPerMiB, std::vector<int> cpus, int current, MoveFunction move,
                   std::function<void()> restore);
    // For the calling thread, on the CPUs it may run on now.
    static std::unique_ptr<CheckPlacement> ForThisThread(double fastUsPerMiB);
    ~CheckPlacement();
    CheckPlacement(const CheckPlacement&) = delete;
    CheckPlacement& operator=(const CheckPlacement&) = delete;

    // One chunk of bytes checked in elapsedUs microseconds.
    void Checked(int64_t bytes, double elapsedUs);
    int Moves() const { return m_moves; }

    // A check this much slower than in the cache counts as slow; so many slow chunks
    // in a row move the thread; so many moves at most for each CPU it may run on.
    static constexpr double kSlowFactor = 1.5;
    static constexpr int kSlowInARow = 4;
    static constexpr int kMovesPerCpu = 2;
    // Shorter chunks are not timed: their time says little.
    static constexpr int64_t kTimedBytes = 64 * 1024;

  private:
    const double m_slowUsPerMiB;
    const std::vector<int> m_cpus;
    int m_current;
    MoveFunction m_move;
    std::function<void()> m_restore;
    int m_slowInARow = 0;
    int m_moves = 0;
};

}  // namespace drovask
