// Ctrl-C, SIGTERM and SIGHUP stop the console as its user expects: a transfer that hangs
// is given up, nothing is counted against the drive, the exit status says "interrupted",
// and what the run made (the temporary file) is cleaned up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::ProcessResult;
using testing::StartedProgram;
using testing::TempDir;

constexpr uint64_t kHangAfter = 1048576;
constexpr const char* kInterrupted = "Test interrupted by user, total 0 errors found.";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return arguments;
}

struct SignalCase {
    const char* name;
    int signal;
};

const SignalCase kSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

std::string SignalName(const ::testing::TestParamInfo<SignalCase>& info) {
    return info.param.name;
}

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

// A disk image file whose transfers hang after the first MiB. The write test blocks in
// a write of the main thread; the read test in a read of its read-ahead thread, which
// the signal only reaches when it is passed on to it.
// "YYYY-MM-DD HH:MM:SS", then the end of the line or a blank and the text. (Not by
// std::regex: GCC 12 warns in its headers under AddressSanitizer.)
bool BeginsWithItsTime(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (line.size() < shape.size() || (line.size() > shape.size() && line[shape.size()] != ' '))
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

TEST_P(StopSignal, EndsATransferThatHangsAndExitsInterrupted) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Action {
        const char* action;
        std::size_t patternUpTo;  // the first pattern is on the disk up to here, zeros after
        std::string image;        // the image file of a save or load, in the test's folder
    } actions[] = {
        {"/ACTION=1", kHangAfter - 16384, ""},
        {"/ACTION=0", 0, ""},
        {"/ACTION=3", 0, "saved.img"},                    // a save: its read hangs
        {"/ACTION=4", kHangAfter - 16384, "source.img"},  // a load: its write hangs
    };
    for (const Action& a : actions) {
        TempDir dir;
        const bool load = std::string(a.action) == "/ACTION=4";
        std::vector<std::string> switches = {"/ACCESS=2", a.action, "/SURE", "/ALL"};
        if (!a.image.empty())
            switches.push_back("/FILE=" + dir.File(a.image));
        if (load)
            testing::CreateFile(dir.File(a.image), 8 * 1048576, 0xAA);
        FaultDiskOptions options;
        options.size = 8 * 1048576;
        options.backingFile = dir.File("backing");
        options.hangAfter = kHangAfter;
        options.attachLoop = false;
        FaultDisk disk(options);

        switches.push_back("/START=" + disk.FilePath());
        StartedProgram cli(Cli(switches));
        ASSERT_TRUE(disk.WaitForHang()) << a.action;
        cli.Signal(GetParam().signal);
        const ProcessResult result = cli.Wait();

        EXPECT_EQ(result.exitCode, 3) << a.action << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, kInterrupted)) << "[" << result.output << "]";
        EXPECT_FALSE(Contains(result.output, "Error")) << result.output;
        const std::string bytes = testing::ReadWholeFile(options.backingFile);
        ASSERT_EQ(bytes.size(), options.size);
        EXPECT_EQ(bytes.find_first_not_of('\xAA'), a.patternUpTo)
            << a.action << ": written up to the transfer that hung";
        EXPECT_EQ(bytes.find_first_not_of('\0', a.patternUpTo), std::string::npos)
            << a.action << ": nothing written after the transfer that hung";
        // A stopped save leaves no image behind; a load leaves its image as it was.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected = {"backing"};
        if (load)
            expected.push_back(a.image);
        EXPECT_EQ(files, expected) << a.action;
    }
}

// The actions that the test above leaves out: an erase, the capacity check's full test
// (which writes behind in a thread of its own); each is stopped in a transfer that hangs,
// at once, and says nothing of a device error.
TEST_P(StopSignal, EndsEveryOtherActionInAHangingTransferAsInterrupted) {
    DROVASK_REQUIRE_FAULT_DISK();
    const std::vector<std::vector<std::string>> actions = {
        {"/ACTION=5"},
        {"/ACTION=6", "/PATTERN=1"},
    };
    for (const std::vector<std::string>& action : actions) {
        SCOPED_TRACE(action[0]);
        TempDir dir;
        FaultDiskOptions options;
        options.size = 8 * 1048576;
        options.backingFile = dir.File("backing");
        options.hangAfter = kHangAfter;
        options.attachLoop = false;
        FaultDisk disk(options);
        std::vector<std::string> switches = {"/ACCESS=2", "/SURE", "/ALL"};
        switches.insert(switches.end(), action.begin(), action.end());
        switches.push_back("/START=" + disk.FilePath());
        StartedProgram cli(Cli(switches));
        ASSERT_TRUE(disk.WaitForHang());
        cli.Signal(GetParam().signal);
        const ProcessResult result = cli.Wait();

        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_TRUE(Contains(result.output, kInterrupted)) << result.output;
        EXPECT_FALSE(Contains(result.output, "device write error")) << result.output;
        EXPECT_FALSE(Contains(result.output, "device read error")) << result.output;
        EXPECT_FALSE(Contains(result.output, "Error")) << result.output;
        EXPECT_FALSE(Contains(result.output, "Test fail")) << result.output;
    }
}

// An 8 MiB disk image of bytes that differ from sector to sector, for the actions that
// must leave it as it was.
std::string PatternedDisk(const std::string& path) {
    std::string bytes(8 * 1048576, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// The fast probe that keeps the data, stopped in a transfer that hangs once: while it reads
// what it will overwrite, while its test sectors are on the device, and while it puts the
// data back. The data is back every time, nothing is a device error, no record is left for
// a later run, and the run ends as interrupted, also when the stop came after its answer.
TEST_P(StopSignal, EndsTheFastProbeInAHangingTransferWithTheDataPutBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    const struct {
        const char* phase;
        uint64_t hangAfter;  // bytes the probe moves before its transfer hangs
        bool overwritten;    // its test sectors are on the device when the signal comes
        bool interrupted;    // it had no answer yet
    } cases[] = {
        {"reading what it overwrites", 1048576, false, true},
        {"its test sectors written", 16 * 1048576, true, true},
        {"putting the data back", 32 * 1048576, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        TempDir dir, state;
        const std::string before = PatternedDisk(dir.File("backing"));
        FaultDiskOptions options;
        options.size = before.size();
        options.backingFile = dir.File("backing");
        options.hangAfter = c.hangAfter;
        options.hangCount = 1;
        options.attachLoop = false;
        FaultDisk disk(options);
        StartedProgram cli({"/usr/bin/env", "XDG_STATE_HOME=" + state.Path(), DROVASK_CLI_PATH,
                            "/ACCESS=2", "/ACTION=6", "/SURE", "/ALL",
                            "/START=" + disk.FilePath()});
        ASSERT_TRUE(disk.WaitForHang());
        EXPECT_EQ(testing::ReadWholeFile(options.backingFile) != before, c.overwritten)
            << "the signal does not come in the phase this case is about";
        cli.Signal(GetParam().signal);
        const ProcessResult result = cli.Wait();

        if (c.interrupted) {
            EXPECT_EQ(result.exitCode, 3) << result.output;
            EXPECT_TRUE(Contains(result.output, kInterrupted)) << result.output;
        } else {
            EXPECT_NE(result.exitCode, 2) << result.output;
        }
        EXPECT_TRUE(Contains(result.output, "The data of the device was put back."))
            << result.output;
        EXPECT_FALSE(Contains(result.output, "Test fail")) << result.output;
        EXPECT_FALSE(Contains(result.output, "could not be put back")) << result.output;
        EXPECT_FALSE(Contains(result.output, "cannot be read")) << result.output;
        EXPECT_TRUE(testing::ReadWholeFile(options.backingFile) == before)
            << "the probe left the device changed";
        EXPECT_EQ(disk.HangCount(), 1u);
        EXPECT_FALSE(std::filesystem::exists(state.File("drovask")) &&
                     !std::filesystem::is_empty(state.File("drovask")))
            << "a record of data to put back was left";
    }
}

// The partition editor on the console, stopped in a read that hangs before the new table
// is written (sector 0, the GUID partition table's header): nothing is written, nothing
// more is read, and the run ends as interrupted instead of failing to read the table.
TEST_P(StopSignal, EndsThePartitionEditorInAHangingReadWithNothingWritten) {
    DROVASK_REQUIRE_FAULT_DISK();
    const struct {
        const char* read;
        uint64_t hangAfter;
    } cases[] = {{"sector 0", 0}, {"the header of a GUID partition table", 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        TempDir dir;
        const std::string before = PatternedDisk(dir.File("backing"));
        FaultDiskOptions options;
        options.size = before.size();
        options.backingFile = dir.File("backing");
        options.hangAfter = c.hangAfter;
        options.attachLoop = false;
        FaultDisk disk(options);
        StartedProgram cli(Cli({"/ACCESS=2", "/ACTION=2", "/NEWPART=FAT16", "/SURE", "/ALL",
                                "/START=" + disk.FilePath()}));
        ASSERT_TRUE(disk.WaitForHang());
        cli.Signal(GetParam().signal);
        const ProcessResult result = cli.Wait();

        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_TRUE(Contains(result.output, "Nothing was written.")) << result.output;
        EXPECT_TRUE(Contains(result.output, kInterrupted)) << result.output;
        EXPECT_FALSE(Contains(result.output, "Test fail")) << result.output;
        EXPECT_EQ(disk.HangCount(), 1u) << "the editor went on reading after the stop";
        EXPECT_TRUE(testing::ReadWholeFile(options.backingFile) == before)
            << "the editor wrote to the device";
    }
}

// The temporary file on an ext4 volume whose disk is slow: the signal comes while the
// pattern is being written, and the file is gone when the console has ended.
TEST_P(StopSignal, RemovesTheTemporaryFile) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    const std::string backing = dir.File("backing");
    testing::CreateFile(backing, 16 * 1048576, 0, true);
    ASSERT_EQ(testing::RunCommand("mkfs.ext4 -q -F -m 0 " + backing + " >/dev/null 2>&1"), 0);
    FaultDiskOptions options;
    options.size = 16 * 1048576;
    options.backingFile = backing;
    options.delayMs = 10;
    FaultDisk disk(options);
    testing::MountedFileSystem volume(disk.Device(), "true");
    const std::string file = volume.MountPoint() + "/$drovask.tmp";

    StartedProgram cli(Cli({"/ACCESS=0", "/ACTION=1", "/ALL", "/START=" + volume.MountPoint()}));
    bool writing = false;
    for (int waited = 0; waited < 20000 && !writing; waited += 10) {
        struct stat info {};
        writing = ::stat(file.c_str(), &info) == 0 && info.st_size > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(writing) << "the run never wrote into " << file;
    cli.Signal(GetParam().signal);
    const ProcessResult result = cli.Wait();

    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(Contains(result.output, kInterrupted)) << result.output;
    EXPECT_FALSE(Contains(result.output, "Error")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_empty(volume.MountPoint() + "/lost+found"));
}

// A stop signal while the console asks whether to destroy the data is a "No": nothing
// is written, the status says "interrupted", and the log this run created is removed as
// after any declined question.
TEST_P(StopSignal, AtTheQuestionDeclinesTheRunAndLeavesNoLog) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, 1048576, 0x5A);
    const std::string log = dir.File("run.log");
    testing::TerminalProgram cli(Cli({"/ACCESS=2", "/ACTION=1", "/START=" + image, "/LOG=" + log}));
    ASSERT_TRUE(cli.WaitFor("[y/N] "));
    cli.Signal(GetParam().signal);
    const ProcessResult result = cli.Wait();

    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(Contains(result.output, "Nothing was done.")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(1048576, '\x5A'));
}

// The finished lines of text, up to the drive map the console prints after the log.
std::vector<std::string> LogLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || text.compare(start, 10, "Drive map,") == 0)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The log file holds what the console showed up to the end, each line with its time:
// after a stop signal the lines up to the interruption, after SIGKILL those so far.
TEST(LogFileOnStop, KeepsTheLinesSoFarWhenTheConsoleIsStoppedOrKilled) {
    DROVASK_REQUIRE_FAULT_DISK();
    for (const SignalCase& c : {SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGKILL", SIGKILL}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultDiskOptions options;
        options.size = 8 * 1048576;
        options.hangAfter = kHangAfter;
        options.attachLoop = false;
        FaultDisk disk(options);
        const std::string log = dir.File("run.log");
        StartedProgram cli(Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/ALL",
                                "/START=" + disk.FilePath(), "/LOG=" + log}));
        ASSERT_TRUE(disk.WaitForHang());
        cli.Signal(c.signal);
        const ProcessResult result = cli.Wait();
        if (c.signal == SIGKILL) {
            EXPECT_EQ(result.endSignal, SIGKILL) << result.output;
        } else {
            EXPECT_EQ(result.exitCode, 3) << result.output;
            EXPECT_TRUE(Contains(result.output, kInterrupted)) << result.output;
        }

        const std::string text = testing::ReadWholeFile(log);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "an unfinished line";
        std::vector<std::string> lines;
        for (const std::string& line : LogLinesOf(text)) {
            EXPECT_TRUE(BeginsWithItsTime(line)) << line;
            lines.push_back(line.size() > 20 ? line.substr(20) : "");
        }
        const std::vector<std::string> shown = LogLinesOf(result.output);
        EXPECT_EQ(lines, shown);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(
            lines.front().starts_with("Write and read test (small pattern set, one full "
                                      "pass) of " +
                                      disk.FilePath()))
            << lines.front();
        if (c.signal != SIGKILL) {
            EXPECT_TRUE(Contains(text, kInterrupted)) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Console, StopSignal, ::testing::ValuesIn(kSignals), SignalName);

}  // namespace
}  // namespace drovask

namespace drovask {
namespace {

// The hidden partial images beside name in folder: ".name.p<pid>-<8 letters>".
std::vector<std::string> PartialImages(const std::string& folder, const std::string& name) {
    std::vector<std::string> partial;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename();
        if (file.rfind("." + name + ".p", 0) == 0)
            partial.push_back(file);
    }
    std::sort(partial.begin(), partial.end());
    return partial;
}

// A save killed with -9 leaves its partial image, named with its process id, beside the
// older image, which stays as it was. The next save into that folder removes it and says
// so; a partial image whose writer still runs is left alone.
TEST(KilledSave, LeavesAPartialImageThatTheNextSaveRemoves) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    const std::string image = dir.File("old.img");
    testing::CreateFile(image, 4096, 0x11);  // an older image, not to be touched
    FaultDiskOptions options;
    options.size = 4 * 1048576;
    options.backingFile = dir.File("backing");
    options.hangAfter = 1048576;  // the save hangs with a part of its image written
    options.attachLoop = false;
    FaultDisk disk(options);
    const std::vector<std::string> save = {DROVASK_CLI_PATH, "/ACCESS=2",
                                           "/ACTION=3",      "/ALL",
                                           "/FILE=" + image, "/START=" + disk.FilePath()};
    std::string left;
    {
        StartedProgram killed(save);
        const pid_t pid = killed.Pid();
        ASSERT_TRUE(disk.WaitForHang());
        killed.Signal(SIGKILL);
        killed.Wait();
        const std::vector<std::string> partial = PartialImages(dir.Path(), "old.img");
        ASSERT_EQ(partial.size(), 1u);
        left = partial[0];
        EXPECT_EQ(left.rfind(".old.img.p" + std::to_string(pid) + "-", 0), 0u) << left;
    }
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(4096, '\x11'));
    // One of a save still at work: the fault disk's own process, which runs this program's
    // rig, stands for it.
    const std::string running = ".old.img.p" + std::to_string(disk.ProcessId()) + "-abcdefgh";
    testing::CreateFile(dir.File(running), 512, 0x22);

    FaultDiskOptions healthy;
    healthy.size = 1048576;
    healthy.backingFile = dir.File("healthy");
    healthy.attachLoop = false;
    FaultDisk source(healthy);
    std::vector<std::string> again = save;
    again.back() = "/START=" + source.FilePath();
    const ProcessResult result = testing::RunProgram(again);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Removed " + dir.File(left) +
                                 ": a partial image that a save which was killed left behind."),
              std::string::npos)
        << result.output;
    EXPECT_EQ(PartialImages(dir.Path(), "old.img"), std::vector<std::string>{running});
    EXPECT_EQ(std::filesystem::file_size(image), 1048576u) << "the new image took its place";
}

}  // namespace
}  // namespace drovask
