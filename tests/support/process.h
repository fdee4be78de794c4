#pragma once
#include <string>
#include <vector>

namespace drovask::testing {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs a program with stdin from /dev/null (no terminal) and waits for it. With
// interruptWhen set, sends SIGINT once that text has appeared in its output.
ProcessResult RunProgram(const std::vector<std::string>& argv,
                         const std::string& interruptWhen = {},
                         const std::vector<std::string>& extraEnvironment = {});

}  // namespace drovask::testing
