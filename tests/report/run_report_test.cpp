// The report's document as a script reads it: built from a scripted event sequence, and
// from a real run on an image file through the view in front of the run's own view.
#include "report/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/event_report.h"
#include "platform/system_error.h"
#include "report/reporting_view.h"
#include "run/drive_map_setup.h"
#include "run/exit_status.h"
#include "tests/support/address_stamps.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using nlohmann::json;
using testing::EngineHarness;
using testing::RunOptionsFor;
using testing::TempDir;

// Facts a run would gather about itself, fixed here so that tests can compare them literally. The
// target's label is left unset on purpose: one test expects it as null in the document. The order
// of the switches matters too, since the same test looks up /REPORT at index 3.
TReportStart Start(const TRunOptions& options) {
    TReportStart start;
    start.programVersion = "9.8.7";
    start.startTime = "2026-12-22T10:00:00+01:00";
    start.hostName = "bench-1";
    start.target.path = options.target;
    start.target.kind = "disk";
    start.target.model = "Kingston DataTraveler";
    start.target.serial = "ABC123";
    start.target.bus = "USB";
    start.options = options;
    start.switches = {"/ACCESS=2", "/ACTION=1", "/START=/dev/sdx", "/REPORT=r.json"};
    return start;
}

TRunEvent PassStart(int32_t pass) {
    TRunEvent event;
    event.type = TRunEventType::PassStart;
    event.pass = pass;
    return event;
}

// The two speeds are the same for each pass and are exact in binary (20.5 and 10.25), so a
// comparison with the parsed JSON needs no tolerance. A speed such as 20.1 would make that depend
// on how the number is rounded and printed.
TRunEvent PassEnd(int32_t pass, int64_t errors, int64_t read, int64_t written) {
    TRunEvent event;
    event.type = TRunEventType::PassEnd;
    event.pass = pass;
    event.errors = errors;
    event.bytesRead = read;
    event.bytesWritten = written;
    event.readSpeed = 20.5;
    event.writeSpeed = 10.25;
    event.durationMs = 1500;
    return event;
}

// The exit status is not passed in but worked out from the summary with ExitCodeOf, so a test that
// checks exitStatus covers that mapping as well as the document. Text that is not JSON makes
// json::parse throw, which fails the calling test. The map may be null, as the options test passes
// it.
json Parse(const TRunReport& report, const TRunSummary& summary, const TDriveMap* map) {
    TReportEnd end;
    end.endTime = "2026-12-22T10:05:00+01:00";
    end.summary = summary;
    end.exitStatus = ExitCodeOf(summary);
    return json::parse(report.Json(end, map));
}

std::string SchemaPath() {
    return std::string(DROVASK_SOURCE_DIR) + "/docs/report.schema.json";
}

// Whether the schema accepts each document, as docs/report.md shows a script checking
// one: all of them checked by one python3.
std::vector<bool> Accepted(const std::vector<json>& documents) {
    TempDir dir;
    // Three fixed entries come first: interpreter, script and schema. The documents follow from
    // index 3, where the loop over the results below starts; another fixed argument here means
    // moving that start as well.
    std::vector<std::string> argv = {
        "/usr/bin/python3", DROVASK_SOURCE_DIR "/tests/report/validate_report.py", SchemaPath()};
    for (std::size_t i = 0; i < documents.size(); ++i) {
        argv.push_back(dir.File("report-" + std::to_string(i) + ".json"));
        // The stream is a temporary, closed at the end of this statement, so each document is
        // complete on disk before the validator starts. The index in the name keeps the documents
        // of one call apart.
        std::ofstream(argv.back()) << documents[i].dump();
    }
    const testing::ProcessResult result = testing::RunProgram(argv);
    std::vector<std::string> lines;
    std::istringstream output(result.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    std::vector<bool> accepted;
    for (std::size_t i = 3; i < argv.size(); ++i) {
        // Whole lines are compared, so "invalid X" is not counted as "valid X". Each path must
        // appear in exactly one of the two forms: with neither, as when python3 cannot run the
        // script, or with both, the expectation fails and shows the output, and the document
        // counts as refused.
        const bool valid = std::ranges::count(lines, "valid " + argv[i]) == 1;
        const bool invalid = std::ranges::count(lines, "invalid " + argv[i]) == 1;
        EXPECT_NE(valid, invalid) << argv[i] << ":\n" << result.output;
        accepted.push_back(valid && !invalid);
    }
    // The exit code is checked against the lines: 0 only if all documents were accepted, 1 as soon
    // as one was refused. Any other code fails the test, even when the lines look right.
    const bool allAccepted = std::find(accepted.begin(), accepted.end(), false) == accepted.end();
    EXPECT_EQ(result.exitCode, allAccepted ? 0 : 1) << result.output;
    return accepted;
}

// 0 when the schema accepts the document.
int Validate(const json& document) {
    return Accepted({document}).front() ? 0 : 1;
}

// SetUp plays the events through a view of its own that ends with it, while the report and the
// recorder stay for the test. A test can therefore put a second TReportingView on the same pair
// and go on from the eight events and four failures already there.
class ScriptedRun : public ::testing::Test {
  protected:
    // Two passes of a write test on a 1 MiB disk: a write failure and a mismatch in the
    // first, the read test's two kinds of CRC record in the second.
    void SetUp() override {
        options = RunOptionsFor(TAccessType::Physical, "/dev/sdx", TAction::WriteTest,
                                TPatternVariant::FullSet, 2);
        report = std::make_unique<TRunReport>(Start(options));
        TReportingView view(recorder, *report);
        // A range of -1 to -1 stands for a CRC failure of the pass as a whole; the document is
        // expected to give its "from" as null. The other CRC event has the real range 0 to 512, so
        // both forms are covered.
        TRunEvent crcWhole = ChunkFailure(TFailure::Crc, -1, -1);
        for (const TRunEvent& event :
             {PassStart(1), ChunkFailure(TFailure::Write, 32256, 64512, EIO),
              MismatchAt(64512, 96768, 64600, 0xAA, 0x0F), PassEnd(1, 2, 1048576, 1015808),
              PassStart(2), crcWhole, ChunkFailure(TFailure::Crc, 0, 512),
              PassEnd(2, 1, 2097152, 0)})
            view.OnEvent(event);
        summary.opened = true;
        summary.targetSize = 1048576;
        summary.sectorSize = 4096;
        summary.passesDone = 2;
        // This is the sum of what the two PassEnd events say, 2 + 1, and not the number of failure
        // events, which is 4. The document takes its total from the summary, so the two numbers
        // differ here and a mix-up would show.
        summary.totalErrors = 3;

        ConfigureDriveMap(map);
        map.SetMinUnitPerBlock(32256);
        map.SetMax(1048576);
        // The first three blocks become Verified, then the next two lines recolour blocks 1 and 2.
        // That leaves one verified, one physical error, one logical error and the rest untouched:
        // four runs, the first three of one block each.
        for (std::size_t i = 0; i < map.Blocks().Count(); ++i)
            map.Blocks().Items(i).SetColor(i < 3 ? Verified : Untouched);
        map.Blocks().Items(1).SetColor(PhysicalError);
        map.Blocks().Items(2).SetColor(LogicalError);
    }

    TRunOptions options;
    testing::RecordingView recorder;
    // Held by pointer because the report is built from the options, which SetUp fills in first.
    std::unique_ptr<TRunReport> report;
    TRunSummary summary;
    TDriveMap map;
};

TEST_F(ScriptedRun, EveryFailureIsOneRecordWithItsPassRangeBytesAndSystemError) {
    const json document = Parse(*report, summary, &map);
    const json errors = document["errors"];
    ASSERT_EQ(errors.size(), 4u) << errors.dump(1);
    // Whole objects are compared, so a key too many fails as well as a wrong value; an ordinary
    // failure must not carry the "deviceGone" key that a vanished device's record has. The code
    // and text of EIO are inserted at run time because both belong to the system the test runs on.
    EXPECT_EQ(errors[0], json::parse(R"({"pass": 1, "kind": "write", "from": 32256,
        "to": 64512, "firstDifference": null, "expected": null, "found": null,
        "systemError": {"code": )" + std::to_string(EIO) +
                                     R"(, "text": ")" + SystemErrorText(EIO) +
                                     R"("}, "endsPass": false})"));
    // Bytes are written as two upper-case hex digits with the leading zero kept: 0x0F becomes
    // "0F". The first difference, 64600, lies inside the chunk from 64512 to 96768 and is given as
    // a position on the disk, not as an offset into the chunk (which would be 88).
    EXPECT_EQ(errors[1], json::parse(R"({"pass": 1, "kind": "mismatch", "from": 64512,
        "to": 96768, "firstDifference": 64600, "expected": "AA", "found": "0F",
        "systemError": null, "endsPass": false})"));
    EXPECT_EQ(errors[2]["kind"], "crc");
    EXPECT_EQ(errors[2]["pass"], 2);
    EXPECT_TRUE(errors[2]["from"].is_null()) << "the pass's one CRC error has no range";
    EXPECT_EQ(errors[3]["from"], 0);
    EXPECT_EQ(errors[3]["to"], 512);
}

TEST_F(ScriptedRun, PassesTargetOptionsMapAndResultAreThoseOfTheRun) {
    const json document = Parse(*report, summary, &map);
    EXPECT_EQ(document["format"], "drovask-report");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["program"]["version"], "9.8.7");
    EXPECT_EQ(document["host"], "bench-1");
    ASSERT_EQ(document["passes"].size(), 2u);
    EXPECT_EQ(document["passes"][0], json::parse(R"({"pass": 1, "status": "ok", "message": "",
        "errors": 2, "bytesRead": 1048576, "bytesWritten": 1015808, "readSpeed": 20.5,
        "writeSpeed": 10.25, "durationMs": 1500})"));
    EXPECT_EQ(document["passes"][1]["bytesRead"], 2097152);

    const json target = document["target"];
    EXPECT_EQ(target["size"], 1048576);
    EXPECT_EQ(target["sectorSize"], 4096);
    EXPECT_EQ(target["serial"], "ABC123");
    EXPECT_TRUE(target["label"].is_null()) << "unknown is null, not an empty text";

    EXPECT_EQ(document["options"]["variant"], "full-pattern-set");
    EXPECT_EQ(document["options"]["passesAsked"], 2);
    EXPECT_EQ(document["options"]["switches"][3], "/REPORT=r.json");

    // Verified, physical error, logical error, then untouched to the end.
    const json& runs = document["driveMap"]["runs"];
    // The guard keeps blocks - 3 below from wrapping around, as the count is unsigned, and makes
    // sure that there is an untouched run to expect.
    const std::size_t blocks = map.Blocks().Count();
    ASSERT_GT(blocks, 3u);
    EXPECT_EQ(runs, json::parse(R"([{"state": "verified", "blocks": 1},
        {"state": "physical-error", "blocks": 1}, {"state": "logical-error", "blocks": 1},
        {"state": "untouched", "blocks": )" +
                                std::to_string(blocks - 3) + "}]"));
    EXPECT_EQ(document["driveMap"]["unitsPerBlock"], map.UnitsPerBlock());

    // Errors found do not change the status: the run came to its end, so it is "ok", and only
    // totalErrors and the exit status tell a script that the disk failed.
    EXPECT_EQ(document["result"]["status"], "ok");
    EXPECT_EQ(document["result"]["totalErrors"], 3);
    EXPECT_EQ(document["result"]["exitStatus"], 1) << "errors found";
    EXPECT_EQ(Validate(document), 0) << document.dump(2);
}

// The view in front of the run's view changes nothing the run's own view sees.
TEST_F(ScriptedRun, TheRunsOwnViewStillGetsEveryEvent) {
    // Eight is the length of the scripted sequence, both PassStart and PassEnd events included, so
    // an event dropped or doubled on its way to the recorder shows here.
    ASSERT_EQ(recorder.events.size(), 8u);
    EXPECT_EQ(recorder.events[1], ChunkFailure(TFailure::Write, 32256, 64512, EIO));
    TReportingView view(recorder, *report);
    view.AppendLog("a line", 0x0000FF);
    ASSERT_FALSE(recorder.log.empty());
    EXPECT_EQ(recorder.log.back().text, "a line");
}

// The schema refuses what a reader must not take for a report of this version.
TEST_F(ScriptedRun, TheSchemaRefusesAWrongDocument) {
    const json good = Parse(*report, summary, &map);
    const struct {
        const char* name;
        const char* pointer;
        json value;
    } cases[] = {
        {"other version", "/version", 2},
        {"other format", "/format", "something-else"},
        {"range as text", "/errors/0/from", "32256"},
        {"time without offset", "/startTime", "2026-12-22T10:00:00"},
        {"byte in lower case", "/errors/1/found", "0f"},
        {"unknown block state", "/driveMap/runs/0/state", "blue"},
    };
    std::vector<json> documents = {good};
    for (const auto& c : cases) {
        documents.push_back(good);
        // Each case changes one value in a fresh copy, so a refusal can only come from that value.
        // The pointer must name a place that exists: on an object this operator adds a missing
        // key, and the case would then test something else. /errors/1 is the mismatch, the record
        // that has a "found" byte.
        documents.back()[json::json_pointer(c.pointer)] = c.value;
    }
    const std::vector<bool> accepted = Accepted(documents);
    // Results are matched by position, with the unchanged document at 0 and case i at i + 1, so
    // the sizes must agree before anything is indexed.
    ASSERT_EQ(accepted.size(), documents.size());
    EXPECT_TRUE(accepted[0]) << "the unchanged document";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(accepted[i + 1]) << cases[i].name;
}

// The outcomes of a run as result and exit status.
// A run until stopped on a disk that fails everywhere: the report keeps the first
// failures and counts the rest, so that neither it nor the memory it takes grows without end.
TEST_F(ScriptedRun, FailuresPastTheLimitAreCountedNotKept) {
    EXPECT_EQ(Parse(*report, summary, &map)["errorsLeftOut"], 0);
    TReportingView view(recorder, *report);
    // A new pass is begun so that the added records can be told from the scripted ones by their
    // pass number, 3.
    view.OnEvent(PassStart(3));
    const int64_t chunk = 4096;
    for (int64_t i = 0; i < static_cast<int64_t>(kReportErrorRecords); ++i)
        view.OnEvent(MismatchAt(i * chunk, (i + 1) * chunk, i * chunk, 0x55, 0x00));
    const json document = Parse(*report, summary, &map);
    const json& errors = document["errors"];
    ASSERT_EQ(errors.size(), kReportErrorRecords);
    EXPECT_EQ(document["errorsLeftOut"], 4) << "the scripted run had 4 failures before";
    EXPECT_EQ(errors[0]["kind"], "write") << "the first ones are kept";
    const json& last = errors[kReportErrorRecords - 1];
    EXPECT_EQ(last["pass"], 3);
    // The four scripted failures take records 0 to 3, so loop index i lands in record i + 4. The
    // last record, kReportErrorRecords - 1, therefore holds i = kReportErrorRecords - 5. With a
    // limit of 10, record 9 would hold i = 5, and i = 6 to 9 would be the four left out.
    EXPECT_EQ(last["from"], (kReportErrorRecords - 5) * chunk);
    EXPECT_EQ(Validate(document), 0);
}

// The failure that showed the device gone is its one record, naming the device.
TEST(RunReportErrors, ADeviceThatWentIsOneRecordNamingIt) {
    const TRunOptions options = RunOptionsFor(TAccessType::Physical, "/dev/sdx", TAction::ReadTest);
    TRunReport report(Start(options));
    testing::RecordingView recorder;
    TReportingView view(recorder, report);
    TRunEvent gone = ChunkFailure(TFailure::Read, 65536, 131072, EIO);
    gone.deviceGone = true;
    gone.device = "/dev/sdx";
    for (const TRunEvent& event : {PassStart(1), gone})
        view.OnEvent(event);
    TRunSummary summary;
    summary.opened = true;
    // The event and the summary each carry the loss: the error record is built from the event, the
    // result from this status. No PassEnd is sent, so the document must also be valid for a pass
    // that never finished.
    summary.last.Status = trDeviceGone;
    TDriveMap map;
    const json document = Parse(report, summary, &map);
    ASSERT_EQ(document["errors"].size(), 1u);
    const json& error = document["errors"][0];
    EXPECT_EQ(error["kind"], "read");
    EXPECT_EQ(error["deviceGone"], true);
    EXPECT_EQ(error["device"], "/dev/sdx");
    EXPECT_EQ(error["systemError"]["code"], EIO);
    EXPECT_EQ(document["result"]["status"], "device-gone");
    EXPECT_EQ(document["result"]["exitStatus"], 2);
    EXPECT_EQ(Validate(document), 0) << document.dump(2);
}

// The rows also fix which outcome wins. A stopped run with 2 errors exits with 3, not 1, and a
// target that was not opened gives "invalid-handle" and 2 although its last status is still trOk.
TEST(RunReportResult, TellsEachOutcome) {
    const struct {
        const char* name;
        bool opened;
        int openError;
        uint8_t status;
        int64_t totalErrors;
        const char* says;
        int exitStatus;
    } cases[] = {
        {"clean", true, 0, trOk, 0, "ok", 0},
        {"errors found", true, 0, trOk, 5, "ok", 1},
        {"read error", true, 0, trReadError, 0, "read-error", 2},
        {"stopped", true, 0, trInterrupted, 2, "interrupted", 3},
        {"device gone", true, 0, trDeviceGone, 0, "device-gone", 2},
        {"not opened", false, ENOENT, trOk, 0, "invalid-handle", 2},
    };
    for (const auto& c : cases) {
        const TRunOptions options =
            RunOptionsFor(TAccessType::Physical, "/dev/sdx", TAction::ReadTest);
        TRunReport report(Start(options));
        TRunSummary summary;
        summary.opened = c.opened;
        summary.openError = c.openError;
        summary.last.Status = c.status;
        summary.totalErrors = c.totalErrors;
        TDriveMap map;
        const json document = Parse(report, summary, &map);
        EXPECT_EQ(document["result"]["status"], c.says) << c.name;
        EXPECT_EQ(document["result"]["exitStatus"], c.exitStatus) << c.name;
        // A map is passed in each case, yet a run that never opened its target must report null
        // rather than a map of blocks it never touched.
        EXPECT_EQ(document["driveMap"].is_null(), !c.opened) << c.name;
        if (!c.opened) {
            EXPECT_EQ(document["result"]["openError"]["code"], ENOENT);
        }
        EXPECT_EQ(Validate(document), 0) << c.name << "\n" << document.dump(2);
    }
}

// A positive pass count is a number of passes, 0 means until stopped and -1 until errors; the last
// two give null for passesAsked. The variant is named for the write test only, so the read test's
// FullSet must come out as null, while the capacity check puts its mode in that place.
TEST(RunReportOptions, NameTheOptionsAsTheSwitchesChoseThem) {
    const struct {
        TAction action;
        TPatternVariant variant;
        TCapacityMode mode;
        int32_t passCount;
        const char* action_;
        json variant_;
        const char* testLength;
        json passesAsked;
    } cases[] = {
        {TAction::ReadTest, TPatternVariant::FullSet, TCapacityMode::Probe, 1, "read-test", nullptr,
         "passes", 1},
        {TAction::WriteTest, TPatternVariant::DelayedVerify, TCapacityMode::Probe, 0, "write-test",
         "delayed-verify", "until-stopped", nullptr},
        {TAction::Erase, TPatternVariant::SmallSet, TCapacityMode::Probe, -1, "full-erase", nullptr,
         "until-errors", nullptr},
        {TAction::Capacity, TPatternVariant::SmallSet, TCapacityMode::FullTest, 1, "capacity-check",
         "full-test", "passes", 1},
    };
    for (const auto& c : cases) {
        TRunOptions options = RunOptionsFor(TAccessType::Logical, "/dev/sdx1", c.action, c.variant,
                                            c.passCount, 0xAA);
        options.capacityMode = c.mode;
        // An empty summary and no map are enough here, because the options in the document come
        // from the start data alone.
        const json document = Parse(TRunReport(Start(options)), TRunSummary{}, nullptr);
        const json& o = document["options"];
        EXPECT_EQ(o["access"], "logical-drive");
        EXPECT_EQ(o["action"], c.action_);
        EXPECT_EQ(o["variant"], c.variant_) << c.action_;
        EXPECT_EQ(o["testLength"], c.testLength) << c.action_;
        EXPECT_EQ(o["passesAsked"], c.passesAsked) << c.action_;
        EXPECT_EQ(o["pattern"], "AA");
    }
}

// A real run: the bytes each pass moved through the target, and the changed byte at its
// place, as the report has them from the run's events.
TEST(RunReportOfARun, CountsTheBytesOfEachPassAndPlacesTheMismatch) {
    TempDir dir;
    constexpr int64_t kSize = 4 * 1048576;
    const std::string image = dir.File("disk.img");
    testing::CreateStampedFile(image, kSize, 0xAA);
    {
        // Opening for both in and out keeps the stamped content; out alone would empty the file.
        // The inner block closes the stream, so the changed byte is in the file before the run
        // reads it.
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1000);
        file.put('\x0F');
    }
    EngineHarness h;
    // Delayed verify only reads, so nothing repairs the byte at 1000 and both passes find it: two
    // errors in total, one in each pass, and no bytes written.
    const TRunOptions options = RunOptionsFor(TAccessType::Physical, image, TAction::WriteTest,
                                              TPatternVariant::DelayedVerify, 2, 0xAA);
    TRunReport report(Start(options));
    TReportingView view(h.view, report);
    // The context gets the reporting view, not h.view; with h.view the run would work the same but
    // the report would stay without passes and errors.
    TActionContext context{view, h.driveMap, h.state, h.clock};
    const TRunSummary summary = RunTest(options, context);
    ASSERT_EQ(summary.totalErrors, 2);

    const json document = Parse(report, summary, &h.driveMap);
    ASSERT_EQ(document["passes"].size(), 2u);
    for (const json& pass : document["passes"]) {
        EXPECT_EQ(pass["bytesRead"], kSize) << "a verifying pass reads the disk once";
        EXPECT_EQ(pass["bytesWritten"], 0);
        EXPECT_EQ(pass["errors"], 1);
        EXPECT_GT(pass["durationMs"].get<int64_t>(), 0);
    }
    const json& errors = document["errors"];
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]["pass"], 2);
    EXPECT_EQ(errors[0]["firstDifference"], 1000);
    EXPECT_EQ(errors[0]["expected"], "AA");
    EXPECT_EQ(errors[0]["found"], "0F");
    EXPECT_EQ(errors[0]["from"], 0);
    EXPECT_EQ(document["target"]["size"], kSize);
    EXPECT_EQ(document["result"]["exitStatus"], 1);
    // Byte 1000 lies in the map's first block, so the first run of the map must be the error and
    // not a verified stretch.
    EXPECT_EQ(document["driveMap"]["runs"][0]["state"], "logical-error");
    EXPECT_EQ(Validate(document), 0);
}

}  // namespace
}  // namespace drovask
