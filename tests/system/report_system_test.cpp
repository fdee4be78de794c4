// The console's run report on real targets: a faulty disk's errors at their exact ranges,
// a run stopped by Ctrl-C, and a report that cannot be written, which stops the run
// before it touches anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

using nlohmann::json;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::FaultRange;
using testing::ProcessResult;
using testing::TempDir;

// As in the fault disk's run tests: over this size a chunk is one track of a loop device.
constexpr int64_t kTrack = 63 * 512;
constexpr int64_t kDiskSize = 4 * 1048576;

int64_t ChunkBegin(int64_t chunk) {
    return chunk * kTrack;
}
int64_t ChunkEnd(int64_t chunk) {
    return std::min(ChunkBegin(chunk + 1), kDiskSize);
}

std::vector<std::string> Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return arguments;
}

// 0 when the schema of docs/ accepts the report.
int Validate(const std::string& report) {
    const std::string source = DROVASK_SOURCE_DIR;
    return testing::RunCommand("python3 " + source + "/tests/report/validate_report.py " + source +
                               "/docs/report.schema.json " + report);
}

json ReadReport(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return nullptr;
    return json::parse(in);
}

// [from, to) and kind of each error record.
std::vector<std::string> Ranges(const json& report) {
    std::vector<std::string> ranges;
    for (const json& error : report["errors"])
        ranges.push_back(error["kind"].get<std::string>() + " " + error["from"].dump() + " " +
                         error["to"].dump());
    return ranges;
}

TEST(ConsoleReport, HoldsEveryErrorOfAFaultyDiskAtItsExactRange) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.writeFail = {{ChunkBegin(20), ChunkEnd(20)}};
    options.readFail = {{ChunkBegin(70) + 8192, ChunkBegin(70) + 8704}};
    FaultDisk disk(options);
    const std::string report = dir.File("run.json");
    const ProcessResult result =
        testing::RunProgram(Cli({"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE",
                                 "/START=" + disk.Device(), "/REPORT=" + report}));
    ASSERT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Validate(report), 0);
    const json document = ReadReport(report);
    ASSERT_FALSE(document.is_null());

    // Each of the two patterns: the write that failed, then its chunk read back as the
    // zeros the disk started with, and the chunk that cannot be read.
    const std::string write20 =
        "write " + std::to_string(ChunkBegin(20)) + " " + std::to_string(ChunkEnd(20));
    const std::string mismatch20 =
        "mismatch " + std::to_string(ChunkBegin(20)) + " " + std::to_string(ChunkEnd(20));
    const std::string read70 =
        "read " + std::to_string(ChunkBegin(70)) + " " + std::to_string(ChunkEnd(70));
    EXPECT_EQ(Ranges(document),
              (std::vector<std::string>{write20, mismatch20, read70, write20, mismatch20, read70}));
    const json& errors = document["errors"];
    EXPECT_EQ(errors[0]["systemError"]["code"], EIO);
    EXPECT_EQ(errors[0]["systemError"]["text"], "Input/output error");
    EXPECT_EQ(errors[1]["firstDifference"], ChunkBegin(20));
    EXPECT_EQ(errors[1]["found"], "00");
    EXPECT_EQ(errors[2]["systemError"]["code"], EIO);
    EXPECT_NE(errors[1]["expected"], errors[4]["expected"]) << "two patterns";

    EXPECT_EQ(document["target"]["path"], disk.Device());
    EXPECT_EQ(document["target"]["kind"], "disk");
    EXPECT_EQ(document["target"]["size"], kDiskSize);
    EXPECT_EQ(document["target"]["sectorSize"], 512);
    ASSERT_EQ(document["passes"].size(), 1u);
    const json& pass = document["passes"][0];
    EXPECT_EQ(pass["errors"], 6);
    // Two patterns written and read, less the chunks whose transfer failed.
    EXPECT_EQ(pass["bytesWritten"], 2 * (kDiskSize - kTrack));
    EXPECT_LE(pass["bytesRead"].get<int64_t>(), 2 * (kDiskSize - kTrack));
    EXPECT_GE(pass["bytesRead"].get<int64_t>(), 2 * (kDiskSize - 2 * kTrack));
    EXPECT_GT(pass["writeSpeed"].get<double>(), 0.0);

    // The map: verified, with block 20 other data than written and block 70 unreadable.
    const json& runs = document["driveMap"]["runs"];
    ASSERT_EQ(runs.size(), 5u) << runs.dump();
    EXPECT_EQ(runs[0], json::parse(R"({"state": "verified", "blocks": 20})"));
    EXPECT_EQ(runs[1], json::parse(R"({"state": "logical-error", "blocks": 1})"));
    EXPECT_EQ(runs[2], json::parse(R"({"state": "verified", "blocks": 49})"));
    EXPECT_EQ(runs[3], json::parse(R"({"state": "physical-error", "blocks": 1})"));
    EXPECT_EQ(runs[4]["state"], "verified");

    EXPECT_EQ(document["result"]["status"], "ok");
    EXPECT_EQ(document["result"]["totalErrors"], 6);
    EXPECT_EQ(document["result"]["exitStatus"], 1);
    EXPECT_EQ(std::vector<std::string>(document["options"]["switches"]),
              (std::vector<std::string>{"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE",
                                        "/START=" + disk.Device(), "/REPORT=" + report}));
}

// Ctrl-C while a transfer hangs: the report is there and says interrupted.
// A script that keeps the reports of a stack of sticks tells the fakes and what each holds
// from the report alone.
TEST(ConsoleReport, ACapacityCheckNamesWhatTheDeviceIsAndWhatItHolds) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr int64_t MiB = 1048576;
    struct Case {
        const char* name;
        int64_t realCapacity;  // 0: genuine
        testing::PastCapacity past;
        std::vector<std::string> switches;
        int exitCode;
        json capacity;  // the report's member
    };
    const Case cases[] = {
        {"genuine",
         0,
         testing::PastCapacity::Lose,
         {},
         0,
         json{{"kind", "good"},
              {"usableBytes", 64 * MiB},
              {"announcedBytes", 64 * MiB},
              {"wrapPeriod", nullptr}}},
        {"limbo",
         24 * MiB + 512,
         testing::PastCapacity::Lose,
         {},
         1,
         json{{"kind", "limbo"},
              {"usableBytes", 24 * MiB + 512},
              {"announcedBytes", 64 * MiB},
              {"wrapPeriod", nullptr}}},
        {"wraparound",
         16 * MiB,
         testing::PastCapacity::Wrap,
         {},
         1,
         json{{"kind", "wraparound"},
              {"usableBytes", 16 * MiB},
              {"announcedBytes", 64 * MiB},
              {"wrapPeriod", 16 * MiB}}},
        // Its bad ranges are the errors; it names no kind of device.
        {"full test", 16 * MiB, testing::PastCapacity::Wrap, {"/PATTERN=1"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultDiskOptions options;
        options.size = 64 * MiB;
        if (c.realCapacity > 0) {
            options.capacity = c.realCapacity;
            options.pastCapacity = c.past;
        }
        FaultDisk disk(options);
        const std::string report = dir.File("run.json");
        std::vector<std::string> arguments = {"/ALL",
                                              "/ACCESS=2",
                                              "/ACTION=6",
                                              "/SURE",
                                              "/START=" + disk.Device(),
                                              "/REPORT=" + report};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = testing::RunProgram(Cli(arguments));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_EQ(Validate(report), 0);
        const json document = ReadReport(report);
        ASSERT_FALSE(document.is_null());
        json capacity = document["capacity"];
        if (capacity.is_object()) {
            EXPECT_TRUE(capacity["durationMs"].is_number_unsigned()) << capacity.dump();
            capacity.erase("durationMs");
        }
        EXPECT_EQ(capacity, c.capacity) << capacity.dump();
    }
}

TEST(ConsoleReport, IsWrittenAfterCtrlCAndSaysInterrupted) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDiskOptions options;
    options.size = 8 * 1048576;
    options.backingFile = dir.File("backing");
    options.hangAfter = 1048576;
    options.attachLoop = false;
    FaultDisk disk(options);
    const std::string report = dir.File("stopped.json");
    testing::StartedProgram cli(Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/ALL",
                                     "/START=" + disk.FilePath(), "/REPORT=" + report}));
    ASSERT_TRUE(disk.WaitForHang());
    cli.Signal(SIGINT);
    const ProcessResult result = cli.Wait();
    ASSERT_EQ(result.exitCode, 3) << result.output;
    EXPECT_EQ(Validate(report), 0);
    const json document = ReadReport(report);
    ASSERT_FALSE(document.is_null()) << "no report after Ctrl-C";
    EXPECT_EQ(document["result"]["status"], "interrupted");
    EXPECT_EQ(document["result"]["exitStatus"], 3);
    EXPECT_EQ(document["result"]["totalErrors"], 0);
    EXPECT_TRUE(document["errors"].empty()) << "the transfer that hung is no error";
    ASSERT_EQ(document["passes"].size(), 1u);
    EXPECT_EQ(document["passes"][0]["status"], "interrupted");
    EXPECT_EQ(document["target"]["kind"], "image-file");
}

// The temporary file on a mounted volume: the report names the volume by its records.
TEST(ConsoleReport, NamesTheVolumeOfATemporaryFile) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string backing = dir.File("backing");
    testing::CreateFile(backing, 16 * 1048576, 0, true);
    testing::LoopDevice loop(backing);
    ASSERT_TRUE(loop.Attached());
    testing::MountedFileSystem volume(loop.Device(), "mkfs.ext4 -q -F -m 0 -L REPORTVOL");
    ASSERT_TRUE(volume.Mounted());
    testing::RefreshUdevRecords({loop.Device()});
    const std::string report = dir.File("volume.json");
    const ProcessResult result = testing::RunProgram(Cli(
        {"/ACCESS=0", "/ACTION=1", "/ALL", "/START=" + volume.MountPoint(), "/REPORT=" + report}));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Validate(report), 0);
    const json document = ReadReport(report);
    ASSERT_FALSE(document.is_null());
    const json& target = document["target"];
    EXPECT_EQ(target["kind"], "temporary-file");
    EXPECT_EQ(target["path"], volume.MountPoint());
    EXPECT_EQ(target["mountPoint"], volume.MountPoint());
    EXPECT_EQ(target["label"], "REPORTVOL");
    EXPECT_EQ(target["fileSystem"], "ext4");
    EXPECT_GT(target["size"].get<int64_t>(), 0);
    EXPECT_EQ(document["options"]["access"], "temporary-file");
    ASSERT_EQ(document["passes"].size(), 1u);
    EXPECT_EQ(document["passes"][0]["bytesWritten"], 2 * target["size"].get<int64_t>())
        << "two patterns over the temporary file";
}

// /START names the device node: the console looks at that disk alone, without the disk
// service, and the report still names its connection as the lists do.
TEST(ConsoleReport, NamesTheBusOfADiskThatStartNamesByItsNode) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string backing = dir.File("backing");
    testing::CreateFile(backing, 4 * 1048576, 0, true);
    testing::LoopDevice loop(backing);
    ASSERT_TRUE(loop.Attached());
    const std::string report = dir.File("node.json");
    const ProcessResult result = testing::RunProgram(
        Cli({"/ALL", "/ACCESS=2", "/ACTION=0", "/START=" + loop.Device(), "/REPORT=" + report}));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Validate(report), 0);
    const json document = ReadReport(report);
    ASSERT_FALSE(document.is_null());
    const json& target = document["target"];
    EXPECT_EQ(target["path"], loop.Device());
    EXPECT_EQ(target["kind"], "disk");
    EXPECT_EQ(target["bus"], "LOOP");
    // A loop device has no vendor or model in the kernel's records: its caption is its file.
    EXPECT_TRUE(target["vendor"].is_null()) << target["vendor"];
    EXPECT_TRUE(target["model"].is_null()) << target["model"];
}

// With /LOG beside it: both files, the question of the run in each.
TEST(ConsoleReport, GoesWithTheLogFile) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, 1048576, 0x00);
    const ProcessResult result = testing::RunProgram(
        Cli({"/ACCESS=2", "/ACTION=0", "/START=" + image, "/LOG=" + dir.File("run.log"),
             "/REPORT=" + dir.File("run.json")}));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(testing::ReadWholeFile(dir.File("run.log")).find("Test completed, total 0 errors"),
              std::string::npos);
    EXPECT_EQ(Validate(dir.File("run.json")), 0);
    const json document = ReadReport(dir.File("run.json"));
    ASSERT_FALSE(document.is_null());
    EXPECT_EQ(document["options"]["action"], "read-test");
    EXPECT_EQ(document["passes"][0]["bytesRead"], 2 * 1048576)
        << "the first pass reads the reference and then verifies it";
    EXPECT_EQ(document["passes"][0]["bytesWritten"], 0);
}

// A report that cannot be written: one line, exit status 2, and the target untouched.
TEST(ConsoleReport, AReportPathThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    TempDir dir;
    const std::string image = dir.File("disk.img");
    const struct {
        const char* name;
        std::string report;
        std::string says;
    } cases[] = {
        {"missing folder", dir.File("missing/run.json"),
         "The report cannot be written in " + dir.File("missing") +
             ": No such file or directory\n"},
        {"the target itself", image,
         "The report cannot replace " + image + ": the run uses that file.\n"},
    };
    for (const auto& c : cases) {
        testing::CreateFile(image, 1048576, 0xAA);
        const ProcessResult result = testing::RunProgram(
            Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image, "/REPORT=" + c.report}));
        EXPECT_EQ(result.exitCode, 2) << c.name << "\n" << result.output;
        EXPECT_EQ(result.output, c.says) << c.name;
        EXPECT_EQ(testing::ReadWholeFile(image), std::string(1048576, '\xAA'))
            << c.name << ": nothing written";
    }
}

// A report or a log on a file system of the target: a run that writes to the target
// unmounts it first and overwrites it, and the report would land in the bare mount point
// (the log keeps the volume busy). Both are refused before anything is touched; a run
// that only reads may keep them there.
TEST(ConsoleReport, AReportOrALogOnAFileSystemOfTheTargetIsRefusedForAWritingRun) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string backing = dir.File("backing");
    testing::CreateFile(backing, 16 * 1048576, 0, true);
    testing::LoopDevice loop(backing);
    ASSERT_TRUE(loop.Attached());
    // Its tables written at once: the kernel's lazy writing of them while it is mounted would
    // change the data under the read test at the end.
    testing::MountedFileSystem volume(
        loop.Device(), "mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0");
    ASSERT_TRUE(volume.Mounted());
    const std::string onTarget = volume.MountPoint() + "/run.file";
    const std::string lies = onTarget + " lies on " + loop.Device() + " (mounted at " +
                             volume.MountPoint() + "), a file system of the target";
    const struct {
        const char* name;
        std::string access;
        std::string file;  // /REPORT= or /LOG=
        std::string says;
    } cases[] = {
        {"report, volume", "/ACCESS=1", "/REPORT=", "The report " + lies + "; nothing was done.\n"},
        {"report, disk", "/ACCESS=2", "/REPORT=", "The report " + lies + "; nothing was done.\n"},
        {"log, volume", "/ACCESS=1", "/LOG=", "The log file " + lies + "; nothing was done.\n"},
        {"log, disk", "/ACCESS=2", "/LOG=", "The log file " + lies + "; nothing was done.\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult result =
            testing::RunProgram(Cli({c.access, "/ACTION=1", "/SURE", "/ALL",
                                     "/START=" + loop.Device(), c.file + onTarget}));
        EXPECT_EQ(result.exitCode, 2) << c.name << "\n" << result.output;
        EXPECT_EQ(result.output, c.says) << c.name;
        EXPECT_FALSE(std::filesystem::exists(onTarget)) << c.name;
        EXPECT_TRUE(testing::RunCommand("findmnt -n " + volume.MountPoint() + " >/dev/null") == 0)
            << c.name << ": still mounted";
    }
    const ProcessResult read = testing::RunProgram(
        Cli({"/ACCESS=2", "/ACTION=0", "/ALL", "/START=" + loop.Device(), "/REPORT=" + onTarget}));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_TRUE(std::filesystem::exists(onTarget)) << "a read test keeps the volume mounted";
}

}  // namespace
}  // namespace drovask

namespace drovask {
namespace {

// A tmpfs of a few pages, mounted for one test.
class TinyVolume {
  public:
    TinyVolume() { m_mounted = ::mount("none", m_dir.Path().c_str(), "tmpfs", 0, "size=16k") == 0; }
    ~TinyVolume() {
        if (m_mounted)
            ::umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Writes a file until the volume holds nothing more.
    void Fill() const {
        std::ofstream filler(File("filler"), std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }

  private:
    TempDir m_dir;
    bool m_mounted = false;
};

// The volume of /LOG or /REPORT fills while a write test runs: the test goes on to its
// end, but the run fails (exit status 2) and its last line names the file it could not
// keep whole. Without the fill, the same run exits 1 for the errors it found.
TEST(ConsoleReport, ALogOrAReportOnAVolumeThatFillsDuringTheRunFailsIt) {
    DROVASK_REQUIRE_DEVICES();  // mounting needs root
    DROVASK_REQUIRE_FAULT_DISK();
    struct Case {
        const char* name;
        const char* file;
        bool fill;
        int exitCode;
        const char* lastLine;  // empty: any
    };
    const Case cases[] = {
        {"log, volume fills", "/LOG=", true, 2, "Exit status 2: the log file "},
        {"report, volume fills", "/REPORT=", true, 2, "Exit status 2: the report "},
        {"log, room enough", "/LOG=", false, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyVolume volume;
        ASSERT_TRUE(volume.Mounted());
        TempDir dir;
        FaultDiskOptions options;
        options.size = 2 * 1048576;
        options.backingFile = dir.File("backing");
        options.delayMs = 8;  // the run is at work when the volume fills
        options.attachLoop = false;
        // Half the disk does not read back: a red line for each of its chunks, more lines
        // after the volume filled than the log's last page has room for.
        options.readFail = {{1048576, 2 * 1048576}};
        FaultDisk disk(options);
        const bool log = std::string(c.file) == "/LOG=";
        const std::string file = volume.File(log ? "run.log" : "run.json");
        // With the log: a report on a volume with room, which must tell the same exit status.
        std::vector<std::string> switches = {
            "/ACCESS=2", "/ACTION=1", "/SURE", "/ALL", "/START=" + disk.FilePath(), c.file + file};
        if (log)
            switches.push_back("/REPORT=" + dir.File("run.json"));
        testing::StartedProgram run(Cli(switches));
        if (c.fill) {
            // Once the test reads back what it wrote, the run is well under way: the log has
            // its first lines, the report's folder was checked.
            ASSERT_TRUE(testing::WaitUntil([&] { return disk.ReadCount() > 0; }))
                << "the run never read its target";
            volume.Fill();
        }
        const ProcessResult result = run.Wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find("Test completed, total "), std::string::npos)
            << "the device test ran to its end: " << result.output;
        if (*c.lastLine != '\0') {
            std::string output = result.output;
            while (!output.empty() && output.back() == '\n')
                output.pop_back();
            const std::string last = output.substr(output.rfind('\n') + 1);
            EXPECT_EQ(last.rfind(c.lastLine, 0), 0u) << last;
        }
        if (log) {
            const json result = ReadReport(dir.File("run.json"))["result"];
            EXPECT_EQ(result["exitStatus"], c.exitCode) << result.dump();
            EXPECT_EQ(result.contains("exitReason"), c.fill) << result.dump();
        }
    }
}

}  // namespace
}  // namespace drovask
