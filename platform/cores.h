#pragma once
#include <vector>

namespace drovask {

// The cores this process may run on (at least 1).
unsigned AvailableCores();

// The CPUs the calling thread may run on, in ascending order (empty when unknown).
std::vector<int> ThreadCpus();
// The CPU the calling thread runs on at this moment (-1 when unknown).
int CurrentCpu();
// Lets the calling thread run on these CPUs only; false when the system refused.
bool SetThreadCpus(const std::vector<int>& cpus);

}  // namespace drovask
