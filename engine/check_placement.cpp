/*
 * Turns the timings passed to Checked into thread moves: a run of slow chunks puts the thread on
 * the next CPU of the list, and the destructor gives it the full set back if a move was tried.
 */
#include "engine/check_placement.h"

#include <algorithm>

#include "platform/cores.h"

namespace drovask {

CheckPlacement::CheckPlacement(double fastUsPerMiB, std::vector<int> cpus, int current,
                               MoveFunction move, std::function<void()> restore)
    : m_slowUsPerMiB(fastUsPerMiB * kSlowFactor),
      m_cpus(std::move(cpus)),
      m_current(current),
      m_move(std::move(move)),
      m_restore(std::move(restore)) {}

std::unique_ptr<CheckPlacement> CheckPlacement::ForThisThread(double fastUsPerMiB) {
    std::vector<int> cpus = ThreadCpus();
    // Copies the list before the call below moves it away.
    const auto restore = [cpus] { SetThreadCpus(cpus); };
    return std::make_unique<CheckPlacement>(
        fastUsPerMiB, std::move(cpus), CurrentCpu(), [](int cpu) { return SetThreadCpus({cpu}); },
        restore);
}

CheckPlacement::~CheckPlacement() {
    if (m_moves > 0 && m_restore)
        m_restore();
}

void CheckPlacement::Checked(int64_t bytes, double elapsedUs) {
    if (bytes < kTimedBytes || m_cpus.size() < 2 || m_slowUsPerMiB <= 0)
        return;
    // Scaled to one MiB: 64 KiB in 10 us gives 160 us, which is slow when the fast time is 100 us
    // (limit 150).
    const double usPerMiB = elapsedUs * 1048576.0 / static_cast<double>(bytes);
    m_slowInARow = usPerMiB > m_slowUsPerMiB ? m_slowInARow + 1 : 0;
    if (m_slowInARow < kSlowInARow || m_moves >= kMovesPerCpu * static_cast<int>(m_cpus.size()))
        return;
    m_slowInARow = 0;
    // The next CPU after the current one, in the order of the CPUs, round again at the end.
    const auto next = std::upper_bound(m_cpus.begin(), m_cpus.end(), m_current);
    // With CPUs 0, 2 and 5, the one after 2 is 5, and after 5 comes 0. The search needs the list
    // in ascending order.
    const int cpu = next == m_cpus.end() ? m_cpus.front() : *next;
    ++m_moves;  // counted even when refused: the bound holds either way
    m_move(cpu);
    m_current = cpu;
}

}  // namespace drovask
