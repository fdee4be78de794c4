#pragma once
#include <string>

namespace drovask::testing {

// Empty when device tests can run here; otherwise the reason they cannot.
std::string DeviceTestsUnavailableReason();

// Runs a shell command; returns its exit status (-1 when it could not run).
int RunCommand(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string CommandOutput(const std::string& command);

}  // namespace drovask::testing

// Skips the current test with a clear reason when it needs root and loop devices.
#define DROVASK_REQUIRE_DEVICES()                                                       \
    do {                                                                                \
        const std::string reason_ = ::drovask::testing::DeviceTestsUnavailableReason(); \
        if (!reason_.empty())                                                           \
            GTEST_SKIP() << reason_;                                                    \
    } while (0)
