// Two runs of the console on one device or file: while one writes, no other run starts
// there, and while one reads, no run that writes; the run that came first is unharmed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::ProcessResult;
using testing::StartedProgram;

// Whether the process holds a lock of its own (flock) on anything, as /proc/locks lists it.
bool HoldsALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string holder = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("FLOCK") != std::string::npos && line.find(holder) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> Console(const char* action, const std::string& target) {
    std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", action};
    if (std::string(action) != "/ACTION=0")
        argv.push_back("/SURE");
    argv.push_back("/START=" + target);
    return argv;
}

TEST(RunLocks, ASecondRunIsRefusedWhereOneOfTheTwoWrites) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Pair {
        const char* first;
        const char* second;
        const char* refusal;  // empty: both run
    };
    const Pair pairs[] = {
        {"/ACTION=1", "/ACTION=0", "is writing to it."},  // a write test, then a read test
        {"/ACTION=0", "/ACTION=1", "is reading it."},     // a read test, then a write test
        {"/ACTION=1", "/ACTION=1", "is writing to it."},
        {"/ACTION=0", "/ACTION=0", ""},  // two read tests share the device
    };
    for (const bool loop : {false, true})
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(loop ? "loop device, " : "image file, ") + p.first + " then " +
                         p.second);
            testing::TempDir dir;
            FaultDiskOptions options;
            options.size = 2 * 1048576;
            options.backingFile = dir.File("backing");
            // The first run is still at work when the second has started: the loop device
            // passes many small transfers on to the disk, the file a few large ones.
            options.delayMs = loop ? 3 : 8;
            options.attachLoop = loop;
            FaultDisk disk(options);
            const std::string target = loop ? disk.Device() : disk.FilePath();

            StartedProgram first(Console(p.first, target));
            const pid_t firstPid = first.Pid();
            ASSERT_TRUE(testing::WaitUntil([&] { return HoldsALock(firstPid); }))
                << "the first run never took its lock";
            const ProcessResult second = testing::RunProgram(Console(p.second, target));
            const ProcessResult firstResult = first.Wait();

            EXPECT_EQ(firstResult.exitCode, 0) << firstResult.output;
            EXPECT_NE(firstResult.output.find("total 0 errors found"), std::string::npos)
                << firstResult.output;
            if (*p.refusal == '\0') {
                EXPECT_EQ(second.exitCode, 0) << second.output;
                continue;
            }
            EXPECT_EQ(second.exitCode, 2) << second.output;
            const std::string named = "is in use: another Drovask run (pid " +
                                      std::to_string(firstPid) + ") " + p.refusal;
            EXPECT_NE(second.output.find(named), std::string::npos) << second.output;
            EXPECT_EQ(second.output.find("Pass #1"), std::string::npos)
                << "the refused run touched nothing: " << second.output;
        }
}

}  // namespace
}  // namespace drovask
