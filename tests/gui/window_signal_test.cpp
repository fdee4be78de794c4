// The window as a program: SIGTERM, SIGHUP or Ctrl-C in its terminal stop a run and close
// the window, and the program ends by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

// Whether the process has a handler for the signal (SigCgt in /proc/PID/status).
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Whether the process holds a descriptor of path open.
bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code error;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path)
            return true;
    }
    return false;
}

TEST(WindowSignal, StopsTheRunAndClosesTheWindow) {
    DROVASK_REQUIRE_DEVICES();
    for (const int signal : {SIGTERM, SIGHUP}) {
        testing::TempDir dir;
        testing::CreateFile(dir.File("disk.img"), 64 * 1048576, 0, true);
        testing::LoopDevice loop(dir.File("disk.img"));
        // "Burn it!": the read test runs until it is stopped.
        testing::StartedProgram window({DROVASK_GUI_PATH, "/ACCESS=2", "/ACTION=0", "/TESTLEN=1",
                                        "/ALL", "/START=" + loop.Device()},
                                       {"QT_QPA_PLATFORM=offscreen"});
        bool running = false;
        for (int waited = 0; waited < 30000 && !running; waited += 10) {
            // Device discovery opens the device too, before the handlers are there.
            running = Catches(window.Pid(), signal) && HoldsOpen(window.Pid(), loop.Device());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(running) << "the run never opened " << loop.Device();
        window.Signal(signal);
        const testing::ProcessResult result = window.Wait();
        EXPECT_EQ(result.endSignal, 0) << signal << ": ended by the signal, not by itself";
        EXPECT_EQ(result.exitCode, 3) << signal << ": a stopped run is no success\n"
                                      << result.output;
    }
}

}  // namespace
}  // namespace drovask
