// The console on a device that goes away in the middle of a run, and on a full erase
// "until first error" of a good target that only a Ctrl-C ends.
//
// The fault disk's file stands for the device: once it vanished as an unplugged device
// its transfers fail with EIO and the file is gone from its folder, as a pulled stick's
// node is; a card reader whose card was taken out fails with ENOMEDIUM. (A loop device
// detached by losetup -d while the run holds it open stays as it is until the run closes
// it: the kernel only marks it to be cleared, so the run is not disturbed at all.)
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
using testing::TempDir;

constexpr std::uint64_t MiB = 1048576;
constexpr int kExitFailed = 2;
constexpr int kExitInterrupted = 3;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

// The blocks of the drive map the console prints at the end, one character each.
std::string DriveMap(const std::string& output) {
    std::string blocks;
    std::size_t at = output.find("Drive map, 1 block = ");
    if (at == std::string::npos)
        return blocks;
    for (at = output.find('\n', at);
         at != std::string::npos && output.compare(at + 1, 2, "  ") == 0;
         at = output.find('\n', at + 1)) {
        const std::size_t end = output.find('\n', at + 1);
        blocks += output.substr(at + 3, end == std::string::npos ? end : end - at - 3);
    }
    return blocks;
}

// The save and the load take an image file; the console refuses one given to another action.
bool TakesImageFile(const std::string& action) {
    return action == "/ACTION=3" || action == "/ACTION=4";
}

TEST(DeviceGoneConsole, OneLineNamesTheDeviceThatWentAndTheRunFails) {
    DROVASK_REQUIRE_FAULT_DISK();
    using Vanish = FaultDiskOptions::Vanish;
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        Vanish vanish;
        const char* errorText;
    };
    const Case cases[] = {
        {"read test, unplugged",
         {"/ACTION=0", "/TESTLEN=0"},
         Vanish::Unplugged,
         "Input/output error"},
        {"write test, unplugged", {"/ACTION=1"}, Vanish::Unplugged, "Input/output error"},
        {"write test, medium taken out", {"/ACTION=1"}, Vanish::NoMedium, "No medium found"},
        {"load, unplugged", {"/ACTION=4"}, Vanish::Unplugged, "Input/output error"},
        {"save, unplugged", {"/ACTION=3"}, Vanish::Unplugged, "Input/output error"},
        {"erase, unplugged", {"/ACTION=5", "/TESTLEN=3"}, Vanish::Unplugged, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.File("older.img");
        testing::CreateFile(image, 8 * MiB, 0x42);  // a save's older image, a load's image
        FaultDiskOptions options;
        options.size = 8 * MiB;
        options.vanishAfter = 3 * MiB;
        options.vanishAs = c.vanish;
        options.attachLoop = false;
        FaultDisk disk(options);

        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ACCESS=2", "/SURE"};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        if (TakesImageFile(c.switches.front()))
            argv.push_back("/FILE=" + image);
        argv.push_back("/START=" + disk.FilePath());
        const ProcessResult result = testing::RunProgram(argv);

        EXPECT_EQ(result.exitCode, kExitFailed) << result.output;
        const std::string gone = "Test fail: The device is no longer present: " + disk.FilePath() +
                                 " (" + c.errorText + ").";
        EXPECT_EQ(Count(result.output, gone), 1u) << result.output;
        EXPECT_EQ(Count(result.output, "no longer present"), 1u) << result.output;
        EXPECT_EQ(Count(result.output, "Error at"), 0u) << "no error flood\n" << result.output;
        EXPECT_EQ(Count(result.output, "flush error"), 0u) << result.output;
        EXPECT_EQ(Count(result.output, "Pass #"), 0u) << result.output;
        EXPECT_EQ(Count(result.output, "replug"), 0u) << "a device that went is not asked back";
        // The failed chunk is marked, nothing after it was touched.
        const std::string map = DriveMap(result.output);
        ASSERT_EQ(Count(map, "E"), 1u) << map;
        EXPECT_EQ(map.find_first_not_of('.', map.find('E') + 1), std::string::npos) << map;
        // The save's partial image is gone, the older image is as it was.
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"older.img"});
        EXPECT_EQ(testing::ReadWholeFile(image), std::string(8 * MiB, 0x42));
    }
}

// The probe had written its tags over the first 8 MiB when the device went: it can put
// nothing back, and says which data is lost.
TEST(DeviceGoneConsole, TheCapacityProbeNamesTheDataItCouldNotPutBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 40 * MiB;
    options.vanishAfter = 12 * MiB;  // the region's backup, half of its tags, then nothing
    options.vanishAs = FaultDiskOptions::Vanish::Unplugged;
    options.attachLoop = false;
    FaultDisk disk(options);
    const ProcessResult result = testing::RunProgram(
        {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=6", "/SURE", "/START=" + disk.FilePath()});
    EXPECT_EQ(result.exitCode, kExitFailed) << result.output;
    EXPECT_EQ(Count(result.output, "The data at [00000000h..00800000h] could not be put back.\n"),
              1u)
        << result.output;
    EXPECT_EQ(Count(result.output, "Test fail: The device is no longer present: " +
                                       disk.FilePath() + " (Input/output error)."),
              1u)
        << result.output;
    EXPECT_EQ(Count(result.output, "Capacity:"), 0u) << "nothing was measured";
}

// A full erase "until first error" of a good target runs until Stop, as the read and
// write tests do; the replug comes once, after the last pass, and without a terminal
// nobody is waited for.
TEST(DeviceGoneConsole, AnEraseUntilTheFirstErrorRunsUntilCtrlCAndAsksForOneReplug) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, 4 * MiB, 0x00);
    const ProcessResult result = testing::RunProgram(
        {DROVASK_CLI_PATH, "/ACCESS=2", "/ACTION=5", "/TESTLEN=3", "/SURE", "/START=" + image},
        "Pass #2 completed");

    EXPECT_EQ(result.exitCode, kExitInterrupted) << result.output;
    EXPECT_GE(Count(result.output, "Pass #"), 2u) << result.output;
    EXPECT_EQ(Count(result.output, "Please replug device now"), 1u) << result.output;
    EXPECT_EQ(Count(result.output, "No terminal to answer on: going on."), 1u) << result.output;
    const std::size_t lastPass = result.output.rfind("Pass #");
    const std::size_t replug = result.output.find("Please replug device now");
    const std::size_t interrupted = result.output.find("Test interrupted by user, total 0 errors");
    ASSERT_NE(interrupted, std::string::npos) << result.output;
    EXPECT_LT(lastPass, replug) << "the replug follows the last pass";
    EXPECT_LT(replug, interrupted);
}

}  // namespace
}  // namespace drovask

namespace drovask {
namespace {

// The storage goes another way than a pull: the server behind the disk's file stops (its
// transfers fail with ENOTCONN; a loop device over the file fails with EIO and its file no
// longer answers). The run ends at once as for a device that went, and a save keeps the
// older image.
TEST(DeviceGoneConsole, StorageWhoseServerStopsIsGoneAndTheOlderImageStays) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Case {
        const char* name;
        const char* action;
        bool loop;
    };
    const Case cases[] = {
        {"save from the file", "/ACTION=3", false},
        {"write test of the file", "/ACTION=1", false},
        {"save from a loop device", "/ACTION=3", true},
        {"write test of a loop device", "/ACTION=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.File("older.img");
        testing::CreateFile(image, 8 * MiB, 0x42);
        FaultDiskOptions options;
        options.size = 8 * MiB;
        options.delayMs = 4;  // still at work when the server stops
        options.attachLoop = c.loop;
        FaultDisk disk(options);
        const std::string target = c.loop ? disk.Device() : disk.FilePath();
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ACCESS=2", "/ALL", "/SURE", c.action};
        if (TakesImageFile(c.action))
            argv.push_back("/FILE=" + image);
        argv.push_back("/START=" + target);
        testing::StartedProgram run(argv);
        ASSERT_TRUE(testing::WaitUntil([&] { return disk.ReadCount() > 0; }))
            << "the run never read its target";
        ::kill(disk.ProcessId(), SIGKILL);
        const ProcessResult result = run.Wait();

        EXPECT_EQ(result.exitCode, kExitFailed) << result.output;
        EXPECT_EQ(Count(result.output, "Test fail: The device is no longer present: " + target), 1u)
            << result.output;
        EXPECT_EQ(Count(result.output, "Error at"), 0u) << "no error flood\n" << result.output;
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"older.img"});
        EXPECT_EQ(testing::ReadWholeFile(image), std::string(8 * MiB, 0x42));
    }
}

}  // namespace
}  // namespace drovask
