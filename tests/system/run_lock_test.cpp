// Two runs of the console on one device or file: while one writes, no other run starts
// there, and while one reads, no run that writes; the run that came first is unharmed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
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

// Two loop devices over one file (a second losetup of it, or one with an offset that shows a
// part of it as a partition would) hold the same data: while a run writes through one, no
// run starts on the other, whichever came first.
TEST(RunLocks, TwoLoopDevicesOverOneFileAreOneTarget) {
    DROVASK_REQUIRE_DEVICES();
    struct Pair {
        const char* first;  // runs until stopped
        const char* second;
        const char* refusal;
    };
    const Pair pairs[] = {
        {"/ACTION=0", "/ACTION=1", "is reading it."},
        {"/ACTION=1", "/ACTION=0", "is writing to it."},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.first) + " then " + p.second);
        testing::TempDir dir;
        const std::string backing = dir.File("disk.img");
        testing::CreateFile(backing, 8 * 1048576);
        testing::LoopDevice whole(backing);
        testing::LoopDevice other(backing);
        ASSERT_TRUE(whole.Attached() && other.Attached());

        std::vector<std::string> first = Console(p.first, whole.Device());
        first.push_back("/TESTLEN=1");
        StartedProgram running(first);
        const pid_t firstPid = running.Pid();
        ASSERT_TRUE(testing::WaitUntil([&] { return HoldsALock(firstPid); }))
            << "the first run never took its lock";
        const ProcessResult second = testing::RunProgram(Console(p.second, other.Device()));
        running.Signal(SIGINT);
        const ProcessResult firstResult = running.Wait();

        EXPECT_EQ(second.exitCode, 2) << second.output;
        const std::string named = backing + " is in use: another Drovask run (pid " +
                                  std::to_string(firstPid) + ") " + p.refusal;
        EXPECT_NE(second.output.find(named), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("Pass #1"), std::string::npos) << second.output;
        EXPECT_EQ(firstResult.exitCode, 3) << firstResult.output;
        EXPECT_NE(firstResult.output.find("total 0 errors found"), std::string::npos)
            << firstResult.output;
    }
}

// A GUID-partitioned disk of two partitions on a loop device: a run on a partition keeps
// out a run on the whole disk that conflicts with it, and the other way round, while runs
// on the two partitions do not stand in each other's way.
TEST(RunLocks, APartitionAndItsWholeDiskAreOneTargetButTwoPartitionsAreNot) {
    DROVASK_REQUIRE_DEVICES();
    struct Pair {
        int firstOn;  // 0: the whole disk, else the partition's number; runs until stopped
        const char* first;
        int secondOn;
        const char* second;
        const char* refusal;  // empty: both run
    };
    const Pair pairs[] = {
        {0, "/ACTION=0", 1, "/ACTION=1", "is reading it."},  // the disk is read, p1 written
        {1, "/ACTION=1", 0, "/ACTION=0", "is writing to it."},
        {0, "/ACTION=1", 1, "/ACTION=0", "is writing to it."},
        {1, "/ACTION=0", 0, "/ACTION=1", "is reading it."},
        {1, "/ACTION=1", 1, "/ACTION=0", "is writing to it."},
        {1, "/ACTION=1", 2, "/ACTION=1", ""},  // each partition written by its own run
        {0, "/ACTION=0", 2, "/ACTION=0", ""},
    };
    testing::TempDir dir;
    const std::string image = dir.File("gpt.img");
    testing::CreateFile(image, 64 << 20, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: gpt\\n,24M,L\\n,,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    testing::LoopDevice loop(image, false, false);
    ASSERT_TRUE(loop.Attached());
    // This kernel may not read the table itself: partx gives it the partitions.
    testing::RunCommand("udevadm settle >/dev/null 2>&1; partx -a '" + loop.Device() +
                        "' >/dev/null 2>&1");
    const auto on = [&](int partition) {
        return partition == 0 ? loop.Device() : loop.Device() + "p" + std::to_string(partition);
    };
    ASSERT_TRUE(std::filesystem::exists(on(1)) && std::filesystem::exists(on(2)))
        << "partx could not give the kernel the partitions";
    const auto console = [&](const char* action, int partition) {
        std::vector<std::string> argv = Console(action, on(partition));
        argv[2] = partition == 0 ? "/ACCESS=2" : "/ACCESS=1";
        return argv;
    };

    for (const Pair& p : pairs) {
        SCOPED_TRACE(on(p.firstOn) + " " + p.first + ", then " + on(p.secondOn) + " " + p.second);
        std::vector<std::string> first = console(p.first, p.firstOn);
        first.push_back("/TESTLEN=1");
        StartedProgram running(first);
        const pid_t firstPid = running.Pid();
        ASSERT_TRUE(testing::WaitUntil([&] { return HoldsALock(firstPid); }))
            << "the first run never took its lock";
        const ProcessResult second = testing::RunProgram(console(p.second, p.secondOn));
        running.Signal(SIGINT);
        const ProcessResult firstResult = running.Wait();

        EXPECT_EQ(firstResult.exitCode, 3) << firstResult.output;
        EXPECT_NE(firstResult.output.find("total 0 errors found"), std::string::npos)
            << firstResult.output;
        EXPECT_EQ(firstResult.output.find("Data changed"), std::string::npos) << firstResult.output;
        if (*p.refusal == '\0') {
            EXPECT_EQ(second.exitCode, 0) << second.output;
            EXPECT_NE(second.output.find("total 0 errors found"), std::string::npos)
                << second.output;
            continue;
        }
        EXPECT_EQ(second.exitCode, 2) << second.output;
        const std::string named =
            "is in use: another Drovask run (pid " + std::to_string(firstPid) + ") " + p.refusal;
        EXPECT_NE(second.output.find(named), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("Pass #1"), std::string::npos) << second.output;
    }
}

}  // namespace
}  // namespace drovask
