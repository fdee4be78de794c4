/*
 * Tells whether this machine can attach loop devices and runs shell commands for the fixtures,
 * giving back either an exit status or the captured standard output.
 */
#include "tests/support/root_check.h"

#include <unistd.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>

namespace drovask::testing {

std::string DeviceTestsUnavailableReason() {
    if (geteuid() != 0)
        return "needs root to attach loop devices (CI runs as root)";
    if (!std::filesystem::exists("/dev/loop-control"))
        return "no /dev/loop-control: this machine cannot attach loop devices";
    return {};
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // A shell ended by a signal has no exit status and also gives -1, while a command the shell
    // cannot find gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

}  // namespace drovask::testing
