#include "platform/host.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

namespace drovask {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

std::string ProcessName(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace drovask
