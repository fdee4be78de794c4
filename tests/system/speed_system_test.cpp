// Speeds on the throttled fault disk: real transfers through a loop device onto a disk that
// moves 40 MB/s but only 5 MB/s in one zone. The zone must show where it is, in the
// console's lines and in the report, whichever run measured it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using nlohmann::json;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::PastCapacity;
using testing::ProcessResult;
using testing::TempDir;

constexpr uint64_t kMb = 1048576;
// Stretches of a third of a MiB: a stall of the host for tens of milliseconds does not make
// one outside the zone look as slow as the zone.
constexpr uint64_t kSeriesDisk = 64 * kMb;
constexpr uint64_t kZoneBegin = 32 * kMb;
constexpr uint64_t kZoneEnd = 36 * kMb;

FaultDiskOptions ThrottledDisk(uint64_t size) {
    FaultDiskOptions options;
    options.size = size;
    options.readMbps = 40;
    options.writeMbps = 40;
    options.slowZones = {{{kZoneBegin, kZoneEnd}, 5}};
    return options;
}

std::vector<std::string> Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return arguments;
}

json ReadReport(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return nullptr;
    return json::parse(in);
}

std::string LineStartingWith(const std::string& output, const std::string& start) {
    const std::size_t at = output.find("\n" + start);
    if (at == std::string::npos)
        return {};
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

// The slowest stretch of a direction of the report's series overlaps the zone, and the
// stretches wholly outside it are (by their median, as a stray stall of the host may slow
// one) at least three times as fast.
void ExpectZoneFound(const json& series, const char* direction) {
    double slowest = 1e18;
    uint64_t slowestFrom = 0, slowestTo = 0;
    std::vector<double> outside;
    for (const json& point : series["points"]) {
        if (point[direction].is_null())
            continue;
        const double speed = point[direction].get<double>();
        const uint64_t from = point["from"].get<uint64_t>();
        const uint64_t to = point["to"].get<uint64_t>();
        if (speed < slowest) {
            slowest = speed;
            slowestFrom = from;
            slowestTo = to;
        }
        if (to <= kZoneBegin || from >= kZoneEnd)
            outside.push_back(speed);
    }
    EXPECT_GT(slowestTo, kZoneBegin) << direction << " " << series.dump();
    EXPECT_LT(slowestFrom, kZoneEnd) << direction << " " << series.dump();
    ASSERT_FALSE(outside.empty()) << direction << " " << series.dump();
    std::nth_element(outside.begin(), outside.begin() + outside.size() / 2, outside.end());
    EXPECT_GT(outside[outside.size() / 2], 3 * slowest) << direction << " " << series.dump();
}

TEST(SpeedByPosition, TheWriteTestFindsTheSlowZoneInBothDirections) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDisk disk(ThrottledDisk(kSeriesDisk));
    const std::string report = dir.File("run.json");
    const ProcessResult result =
        testing::RunProgram(Cli({"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE",
                                 "/START=" + disk.Device(), "/REPORT=" + report}));
    ASSERT_EQ(0, result.exitCode) << result.output;
    const json document = ReadReport(report);
    ASSERT_TRUE(document.is_object()) << result.output;
    const json& series = document["speedSeries"];
    ASSERT_TRUE(series.is_object()) << document.dump();
    ExpectZoneFound(series, "writeMBps");
    ExpectZoneFound(series, "readMBps");
    // The console's last lines name the zone too.
    for (const char* start : {"Writing by position: ", "Reading by position: "}) {
        const std::string line = LineStartingWith(result.output, start);
        bool named = false;
        for (const char* at :
             {" at 31 MB; ", " at 32 MB; ", " at 33 MB; ", " at 34 MB; ", " at 35 MB; "})
            named = named || line.find(at) != std::string::npos;
        EXPECT_TRUE(named) << start << "\n" << result.output;
    }
}

std::string LastLines(const std::string& output, std::size_t count) {
    std::size_t at = output.size();
    if (at > 0 && output[at - 1] == '\n')
        --at;
    for (std::size_t n = 0; n < count && at != std::string::npos && at > 0; ++n)
        at = output.rfind('\n', at - 1);
    return at == std::string::npos ? output : output.substr(at + 1);
}

// 0 when the schema of docs/ accepts the report.
int Validate(const std::string& report) {
    const std::string source = DROVASK_SOURCE_DIR;
    return testing::RunCommand("python3 " + source + "/tests/report/validate_report.py " + source +
                               "/docs/report.schema.json " + report);
}

// Eight regions of 4 MiB; the fourth lies in the slow zone.
constexpr uint64_t kCheckSize = 32 * kMb;
constexpr uint64_t kSlowRegion = 12 * kMb;

TEST(SpeedCheck, TheSlowRegionOfTheThrottledDiskIsFoundAndTheVerdictMissesC10) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDiskOptions options = ThrottledDisk(kCheckSize);
    options.slowZones = {{{kSlowRegion, kSlowRegion + 4 * kMb}, 5}};
    FaultDisk disk(options);
    const std::string report = dir.File("check.json");
    const ProcessResult result =
        testing::RunProgram(Cli({"/ALL", "/ACCESS=2", "/ACTION=7", "/DESTRUCTIVE", "/SURE",
                                 "/RANDOMMS=200", "/START=" + disk.Device(), "/REPORT=" + report}));
    ASSERT_EQ(0, result.exitCode) << result.output;
    const json document = ReadReport(report);
    ASSERT_TRUE(document.is_object()) << result.output;
    EXPECT_EQ(0, Validate(report)) << document.dump(2);
    const json& speed = document["speed"];
    ASSERT_TRUE(speed.is_object()) << document.dump(2);
    for (const char* direction : {"sequentialWriteMBps", "sequentialReadMBps"}) {
        EXPECT_EQ(kSlowRegion, speed[direction]["slowestRegionAt"].get<uint64_t>()) << direction;
        // The region at 5 MB/s is the sustained figure; the average lies well above it.
        EXPECT_LT(speed[direction]["sustained"].get<double>(), 6.0) << direction;
        EXPECT_GT(speed[direction]["average"].get<double>(),
                  2 * speed[direction]["sustained"].get<double>())
            << direction;
    }
    const std::vector<std::string> met = speed["classesMet"];
    const std::vector<std::string> missed = speed["classesMissed"];
    EXPECT_EQ((std::vector<std::string>{"C2", "C4"}), met) << speed.dump();
    EXPECT_NE(missed.end(), std::find(missed.begin(), missed.end(), "C10")) << speed.dump();
    EXPECT_EQ("other", speed["cardBus"]);  // a loop device: no card registers
    EXPECT_TRUE(speed["claimed"].is_null());
    for (const char* depth : {"1", "32"}) {
        EXPECT_GT(speed["randomReadIops"][depth].get<double>(), 0) << depth;
        EXPECT_GT(speed["randomWriteIops"][depth].get<double>(), 0) << depth;
    }

    // The console's last lines, for scripts.
    const std::string last = LastLines(result.output, 4);
    EXPECT_EQ(0u, last.find("Sequential write: ")) << result.output;
    EXPECT_NE(std::string::npos, last.find(" MB/s sustained (slowest region at 12 MB), ")) << last;
    EXPECT_NE(std::string::npos, last.find("\nSequential read: ")) << last;
    EXPECT_NE(std::string::npos, last.find("\nRandom 4 KiB: read ")) << last;
    EXPECT_NE(std::string::npos, last.find(" IOPS (queue depth 32)\n")) << last;
    EXPECT_NE(std::string::npos, last.find("\nMeets: C2 C4; misses C6 (needs 6 MB/s), U1 (needs "
                                           "10 MB/s), V6 (needs 6 MB/s), A1 (needs 1500 read "
                                           "IOPS, 500 write IOPS and 10 MB/s)\n"))
        << last;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A disk of the check's size at the given speeds (MB/s).
FaultDiskOptions CheckDisk(double readMbps, double writeMbps) {
    FaultDiskOptions options;
    options.size = kCheckSize;
    options.readMbps = readMbps;
    options.writeMbps = writeMbps;
    return options;
}

// Fills the disk with random bytes, as files on a stick look to the check, and gives them.
std::string FilledWithRandomBytes(const FaultDisk& disk) {
    EXPECT_EQ(0, testing::RunCommand("dd if=/dev/urandom of=" + disk.FilePath() +
                                     " bs=1M count=32 conv=notrunc status=none"));
    return Contents(disk.FilePath());
}

// The device's bytes after a check that keeps them: as they were, whether the check ran
// to its end or was stopped by Ctrl-C in its sequential or in its random part.
TEST(SpeedCheck, KeepingTheDataLeavesEveryByteAsItWasAlsoAfterAStop) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Case {
        const char* interruptWhen;
        const char* randomMs;
        int exitCode;
    };
    const Case cases[] = {
        {"", "/RANDOMMS=200", 0},
        {"Region 2 at ", "/RANDOMMS=200", 3},
        {"Region 8 at ", "/RANDOMMS=5000", 3},  // the random phases run next, long enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interruptWhen);
        FaultDisk disk(CheckDisk(200, 200));
        const std::string before = FilledWithRandomBytes(disk);
        ASSERT_EQ(kCheckSize, before.size());
        const ProcessResult result = testing::RunProgram(
            Cli({"/ALL", "/ACCESS=2", "/ACTION=7", "/SURE", c.randomMs, "/START=" + disk.Device()}),
            c.interruptWhen);
        EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
        disk.DropCaches();
        const std::string after = Contents(disk.FilePath());
        ASSERT_EQ(before.size(), after.size());
        const auto differs = std::mismatch(before.begin(), before.end(), after.begin());
        EXPECT_TRUE(differs.first == before.end())
            << "first changed byte at " << (differs.first - before.begin()) << "\n"
            << result.output;
    }
}

// A fake that holds 16 MiB of the 32 MiB it announces, wrapping the rest onto its start or
// losing it: the check fails (exit 1) with no speed given as measured and no classes, names
// what it found, and, keeping the data, leaves every byte the fake holds as it was. (A
// genuine disk passes: KeepingTheDataLeavesEveryByteAsItWasAlsoAfterAStop.)
TEST(SpeedCheck, AFakeThatWrapsOrLosesFailsAndKeepsItsData) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr uint64_t kReal = 16 * kMb;
    struct Case {
        const char* name;
        PastCapacity past;
        const char* finding;
    };
    const Case cases[] = {
        // The fifth region (at 16 MiB) lands on the first.
        {"wraps", PastCapacity::Wrap,
         " was changed by a later write at [01000000h..01400000h]: the device does not hold "
         "what it announces; run the capacity check (/ACTION=6).\n"},
        {"loses", PastCapacity::Lose, "Error at address 01000000h: expected "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultDiskOptions options = CheckDisk(200, 200);
        options.capacity = kReal;
        options.pastCapacity = c.past;
        FaultDisk disk(options);
        ASSERT_EQ(0, testing::RunCommand("dd if=/dev/urandom of=" + disk.FilePath() +
                                         " bs=1M count=16 conv=notrunc status=none"));
        const std::string before = Contents(disk.FilePath()).substr(0, kReal);
        const ProcessResult result =
            testing::RunProgram(Cli({"/ALL", "/ACCESS=2", "/ACTION=7", "/SURE", "/RANDOMMS=200",
                                     "/START=" + disk.Device()}));
        EXPECT_EQ(1, result.exitCode) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.finding)) << result.output;
        EXPECT_NE(std::string::npos,
                  result.output.find("average read speed n/a, average write speed n/a."))
            << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("Meets:")) << result.output;
        disk.DropCaches();
        const std::string after = Contents(disk.FilePath()).substr(0, kReal);
        const auto differs = std::mismatch(before.begin(), before.end(), after.begin());
        EXPECT_TRUE(differs.first == before.end())
            << "first changed byte at " << (differs.first - before.begin()) << "\n"
            << result.output;
    }
}

// A check killed while its random writes run leaves its undo journal (in the state folder
// the test gives it); the next run on the device offers to put the data back, and with "y"
// every byte is as it was.
TEST(SpeedCheck, AKilledCheckLeavesItsJournalAndTheNextRunPutsTheDataBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir state;
    FaultDisk disk(CheckDisk(200, 200));
    const std::string before = FilledWithRandomBytes(disk);
    ASSERT_EQ(kCheckSize, before.size());
    const std::vector<std::string> check = {"/usr/bin/env",   "XDG_STATE_HOME=" + state.Path(),
                                            DROVASK_CLI_PATH, "/ALL",
                                            "/ACCESS=2",      "/ACTION=7",
                                            "/SURE",          "/START=" + disk.Device()};
    {
        std::vector<std::string> argv = check;
        argv.push_back("/RANDOMMS=1500");  // killed in the random writes, after 1.5 s of reads
        testing::TerminalProgram killed(argv);
        if (!killed.WaitFor("Random writing, queue depth 1"))
            FAIL() << killed.Wait().output;
        killed.Signal(SIGKILL);
        killed.Wait();
    }
    std::vector<std::string> argv = check;
    argv.push_back("/RANDOMMS=200");
    testing::TerminalProgram next(argv);
    ASSERT_TRUE(next.WaitFor("Put back what they held?"));
    next.Type("y\n");
    const ProcessResult result = next.Wait();
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("The data of the device was put back."))
        << result.output;
    disk.DropCaches();
    const std::string after = Contents(disk.FilePath());
    ASSERT_EQ(before.size(), after.size());
    const auto differs = std::mismatch(before.begin(), before.end(), after.begin());
    EXPECT_TRUE(differs.first == before.end())
        << "first changed byte at " << (differs.first - before.begin()) << "\n"
        << result.output;
}

// The journal files in a state folder.
std::vector<std::filesystem::path> JournalsIn(const std::string& stateHome) {
    std::vector<std::filesystem::path> journals;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/drovask", ignored))
        journals.push_back(entry.path());
    return journals;
}

// Kills a data-keeping check once the third region's bytes are in its journal: the first two
// regions are back on the device by then.
void KillInTheThirdRegion(const std::vector<std::string>& check, const std::string& stateHome) {
    testing::TerminalProgram killed(check);
    ASSERT_TRUE(killed.WaitFor("Region 2 at ")) << killed.Wait().output;
    const bool kept = testing::WaitUntil(
        [&] {
            const auto journals = JournalsIn(stateHome);
            std::error_code ignored;
            return journals.size() == 1 &&
                   std::filesystem::file_size(journals[0], ignored) >= 4 * kMb;
        },
        30000);
    killed.Signal(SIGKILL);
    killed.Wait();
    ASSERT_TRUE(kept) << "the third region never reached the journal";
}

// What a killed check leaves is the record of the region it was in, not of the regions it
// had put back already: the next run's "y" then puts back that region only and keeps what
// the user wrote meanwhile elsewhere. A run that overwrites the device with the user's
// consent deletes such a record instead of offering it (its old data would damage what the
// user keeps there after the run).
TEST(SpeedCheck, AKilledChecksRecordHoldsOnlyItsLastRegionAndAnOverwritingRunDeletesIt) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir state;
    FaultDisk disk(CheckDisk(80, 20));  // each region takes about half a second
    const std::string before = FilledWithRandomBytes(disk);
    ASSERT_EQ(kCheckSize, before.size());
    const std::vector<std::string> check = {"/usr/bin/env",   "XDG_STATE_HOME=" + state.Path(),
                                            DROVASK_CLI_PATH, "/ALL",
                                            "/ACCESS=2",      "/ACTION=7",
                                            "/SURE",          "/START=" + disk.Device()};
    KillInTheThirdRegion(check, state.Path());
    auto journals = JournalsIn(state.Path());
    ASSERT_EQ(1u, journals.size());
    EXPECT_LT(std::filesystem::file_size(journals[0]), 4 * kMb + 4096)
        << "the record holds more than the region the check was in";

    // The user writes new data into the first region, which the check had put back.
    const std::string fresh(kMb, 'N');
    {
        std::fstream device(disk.FilePath(), std::ios::in | std::ios::out | std::ios::binary);
        device.write(fresh.data(), static_cast<std::streamsize>(fresh.size()));
    }
    testing::TerminalProgram putBack({"/usr/bin/env", "XDG_STATE_HOME=" + state.Path(),
                                      DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=0",
                                      "/START=" + disk.Device()});
    ASSERT_TRUE(putBack.WaitFor("Put back what they held?")) << putBack.Wait().output;
    putBack.Type("y\n");
    const ProcessResult restored = putBack.Wait();
    EXPECT_NE(std::string::npos, restored.output.find("The data of the device was put back."))
        << restored.output;
    disk.DropCaches();
    std::string expected = before;
    expected.replace(0, fresh.size(), fresh);
    EXPECT_TRUE(Contents(disk.FilePath()) == expected)
        << "the user's new data or the third region is not as it should be";

    KillInTheThirdRegion(check, state.Path());
    ASSERT_EQ(1u, JournalsIn(state.Path()).size());
    const ProcessResult erased =
        testing::RunProgram({"/usr/bin/env", "XDG_STATE_HOME=" + state.Path(), DROVASK_CLI_PATH,
                             "/ALL", "/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + disk.Device()});
    EXPECT_EQ(0, erased.exitCode) << erased.output;
    EXPECT_EQ(std::string::npos, erased.output.find("Put back what they held?")) << erased.output;
    EXPECT_NE(std::string::npos, erased.output.find("is deleted: this run overwrites the device."))
        << erased.output;
    EXPECT_TRUE(JournalsIn(state.Path()).empty());
}

}  // namespace
}  // namespace drovask
