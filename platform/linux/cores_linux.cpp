/*
 * Asks and sets which CPUs the calling thread may run on, through the scheduler's affinity mask.
 * Pid 0 in these calls means the calling thread, and nothing is cached between calls.
 */
#include "platform/cores.h"

#include <sched.h>

namespace drovask {

unsigned AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // Reached when the mask cannot be read, so callers never get zero.
    return 1;
}

std::vector<int> ThreadCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

int CurrentCpu() {
    return sched_getcpu();
}

// Numbers outside 0 to CPU_SETSIZE - 1 are skipped: {0, 2, -1} asks for CPUs 0 and 2. A list with
// no usable number returns false without calling the kernel.
bool SetThreadCpus(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace drovask
