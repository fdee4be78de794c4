// The window as a program: SIGTERM, SIGHUP or Ctrl-C in its terminal stop a run and close
// the window, and the program ends by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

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

// Whether the window's run has the device open with the signal handled. Device discovery
// opens the device too, before the handlers are there.
bool RunHasOpened(pid_t pid, int signal, const std::string& device) {
    return testing::WaitUntil([&] { return Catches(pid, signal) && HoldsOpen(pid, device); });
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
        ASSERT_TRUE(RunHasOpened(window.Pid(), signal, loop.Device()))
            << "the run never opened " << loop.Device();
        window.Signal(signal);
        const testing::ProcessResult result = window.Wait();
        EXPECT_EQ(result.endSignal, 0) << signal << ": ended by the signal, not by itself";
        EXPECT_EQ(result.exitCode, 3) << signal << ": a stopped run is no success\n"
                                      << result.output;
    }
}

// A stop signal ends the window at any time, also while a box about a broken text of the
// language file is open at start-up (a list entry's size, shown as the lists are filled).
// The run the command line asked for never starts (the device keeps its bytes) and the
// status says it did not run.
TEST(WindowSignal, EndsTheWindowWhileABoxAboutABrokenLanguageTextIsOpen) {
    DROVASK_REQUIRE_DEVICES();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        testing::TempDir dir;
        std::ofstream(dir.File("broken.lng"))
            << "[Prefs]\r\nDefault=Broken\r\nBroken=Broken\r\n\r\n"
               "[Broken]\r\ntstXMB=%d MB\r\n";
        constexpr long long kSize = 16 * 1048576;
        testing::CreateFile(dir.File("disk.img"), kSize, 0x5A);
        testing::LoopDevice loop(dir.File("disk.img"));
        // A write test that asks nothing: were it to start, it would overwrite the disk.
        testing::StartedProgram window(
            {DROVASK_GUI_PATH, "/LANG=Broken", "/ALL", "/ACCESS=2", "/ACTION=1", "/SURE",
             "/START=" + loop.Device()},
            {"QT_QPA_PLATFORM=offscreen", "DROVASK_LANGUAGE_FILE=" + dir.File("broken.lng"),
             "XDG_CONFIG_HOME=" + dir.Path()});
        ASSERT_TRUE(window.WaitForOutput("Language string error!"))
            << "no box about the broken text";
        window.Signal(signal);
        ASSERT_TRUE(window.EndsWithin(10000)) << "the box held the window past the signal";
        const testing::ProcessResult result = window.Wait();
        EXPECT_EQ(result.endSignal, 0) << "ended by the signal, not by itself";
        EXPECT_EQ(result.exitCode, 3) << "the run asked for never ran\n" << result.output;
        EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == std::string(kSize, '\x5A'))
            << "the run started after the stop signal";
    }
}

// A stop signal once the partition editor's run has the disk open (for reading, for its
// Partitions dialog, on which the run waits) ends the run and the window: nothing is
// written to the disk, and the status says the run was interrupted.
TEST(WindowSignal, EndsARunWhosePartitionsDialogIsOpenWithNothingWritten) {
    DROVASK_REQUIRE_DEVICES();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        testing::TempDir dir;
        constexpr long long kSize = 16 * 1048576;
        testing::CreateFile(dir.File("disk.img"), kSize, 0x5A);
        testing::LoopDevice loop(dir.File("disk.img"));
        testing::StartedProgram window(
            {DROVASK_GUI_PATH, "/ACCESS=2", "/ACTION=2", "/ALL", "/START=" + loop.Device()},
            {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.Path()});
        ASSERT_TRUE(RunHasOpened(window.Pid(), signal, loop.Device()))
            << "the run never opened " << loop.Device();
        window.Signal(signal);
        ASSERT_TRUE(window.EndsWithin(10000)) << "the dialog held the window past the signal";
        const testing::ProcessResult result = window.Wait();
        EXPECT_EQ(result.endSignal, 0) << "ended by the signal, not by itself";
        EXPECT_EQ(result.exitCode, 3) << "a stopped run is no success\n" << result.output;
        EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == std::string(kSize, '\x5A'))
            << "the disk was written";
    }
}

}  // namespace
}  // namespace drovask
