#include "platform/host.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

namespace drovask {

std::string HostName() {
    // The zeroed extra byte keeps a truncated name terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

std::string ProcessName(int pid) {
    // A process that was killed but not yet waited for (a zombie) runs nothing any more,
    // though its name stays until its parent waits for it. The state follows the name's
    // closing parenthesis in stat.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t closing = line.rfind(')');
    if (closing == std::string::npos || closing + 2 >= line.size() || line[closing + 2] == 'Z' ||
        line[closing + 2] == 'X')
        return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace drovask
