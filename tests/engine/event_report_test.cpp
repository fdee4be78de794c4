/*
 * Checks how a run event turns into what the user sees: a coloured log line, a change to the
 * result and the errors label. Each test builds an event, hands it to Report with a fresh
 * EngineHarness, and reads back what the harness view recorded. Failures and the capacity finding
 * go to the Report that also takes a TTestResult, while pass ends and the final result go to the
 * one without it. Ask runs the other way round, getting an answer from the view and then reporting
 * the question with it.
 */
#include "engine/event_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/engine_harness.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::LogLine;

// Colours hold red in the lowest byte, so 0000FFh is red and not blue.
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlack = 0x000000;

// A read failure that ends its pass, over a range of 65536 bytes. With got at 24576 (6000h) the
// logged range starts at 30000h + 6000h = 36000h, where the data stopped; with -1 the whole range
// is named and the system error gives the message.
TRunEvent EndingRead(int64_t got, int error) {
    TRunEvent event = ChunkFailure(TFailure::Read, 0x30000, 0x40000, error);
    event.got = got;
    event.endsPass = true;
    return event;
}

// The range is filled in as for an ordinary failure, yet the expected log stays empty: deviceGone
// takes precedence, and the device path and error text go into the result's message instead.
TRunEvent Gone(TFailure failure, int error) {
    TRunEvent event = ChunkFailure(failure, 0x30000, 0x40000, error);
    event.deviceGone = true;
    event.device = "/dev/sdz";
    return event;
}

// The first bad sector lies 200h into the chunk, and badSectors covers the whole chunk. The three
// bad sectors still make one line and add one error, not three.
TRunEvent CapacitySector() {
    TRunEvent event = ChunkFailure(TFailure::Mismatch, 0x100000, 0x200000);
    event.at = 0x100200;
    event.finding = "zeros";
    event.badSectors = 3;
    return event;
}

// Each failure as the log has always shown it: the line and its colour, whether it
// counts as an error (on the result and the label), and the result's message.
TEST(EventReport, EveryFailureBecomesItsLineCountAndMessage) {
    // The same failure type can be treated differently by its fields. A Crc failure with -1 for
    // its range is the whole CRC and counts as an error, while one with a real range names that
    // range and counts nothing. For an image read, error 0 means that the image ended early, so no
    // system error text is shown.
    struct Case {
        const char* name;
        TRunEvent event;
        std::vector<LogLine> lines;
        // What the event adds to ErrorCount, not the total. It is 0 for the failures that set a
        // failing status, and also for the image failures and the changed range, which leave the
        // status at trOk.
        int counted;
        bool label;  // the errors label shows the count
        std::string message;
        // Stays trOk for failures that are only counted, so a run can finish with errors without
        // having failed.
        uint8_t status;
    } cases[] = {
        {"read",
         ChunkFailure(TFailure::Read, 0x100000, 0x200000, EIO),
         {{"Error at range [00100000h..00200000h]: device read error.", kRed}},
         1,
         true,
         "One or more errors found.",
         trOk},
        {"write",
         ChunkFailure(TFailure::Write, 0, 0x10000, EIO),
         {{"Error at range [00000000h..00010000h]: device write error.", kRed}},
         1,
         true,
         "One or more errors found.",
         trOk},
        {"mismatch",
         MismatchAt(0, 0x10000, 0x1000, 0xAA, 0x01),
         {{"Error at address 00001000h: expected \"10101010\", found \"00000001\".", kRed}},
         1,
         true,
         "One or more errors found.",
         trOk},
        {"capacity sector",
         CapacitySector(),
         {{"Error at address 00100200h: found zeros (3 bad sectors in [00100000h..00200000h]).",
           kRed}},
         1,
         true,
         "One or more errors found.",
         trOk},
        {"whole CRC",
         ChunkFailure(TFailure::Crc, -1, -1),
         {{"CRC error detected.", kRed}},
         1,
         false,
         "One or more errors found.",
         trOk},
        {"changed range",
         ChunkFailure(TFailure::Crc, 0x30000, 0x40000),
         {{"Data changed at range [00030000h..00040000h].", kRed}},
         0,
         false,
         "",
         trOk},
        {"flush",
         ChunkFailure(TFailure::Flush, -1, -1, EIO),
         {{"Device flush error: Input/output error", kRed}},
         1,
         true,
         "One or more errors found.",
         trOk},
        {"image read",
         ChunkFailure(TFailure::ImageRead, 0, 0x100000, EIO),
         {{"Error reading image file: Input/output error", kRed}},
         0,
         false,
         "File read error.",
         trOk},
        {"image ends early",
         ChunkFailure(TFailure::ImageRead, 0, 0x100000, 0),
         {{"Error reading image file: the image ends before its size", kRed}},
         0,
         false,
         "File read error.",
         trOk},
        {"image write",
         ChunkFailure(TFailure::ImageWrite, -1, -1, ENOSPC),
         {{"Error writing image file: No space left on device", kRed}},
         0,
         false,
         "File write error.",
         trOk},
        {"read that ends the pass",
         EndingRead(-1, EIO),
         {{"Error at range [00030000h..00040000h]: device read error.", kRed}},
         0,
         false,
         "Device read error: Input/output error",
         trReadError},
        {"short read that ends the pass",
         EndingRead(24576, 0),
         {{"Error at range [00036000h..00040000h]: device read error.", kRed}},
         0,
         false,
         "Device read error, only 24576 from 65536 bytes was read.",
         trReadError},
        // A device that went ends the run: its one red line is the run's result.
        {"device gone while reading",
         Gone(TFailure::Read, EIO),
         {},
         0,
         false,
         "The device is no longer present: /dev/sdz (Input/output error).",
         trDeviceGone},
        {"device gone while writing",
         Gone(TFailure::Write, ENODEV),
         {},
         0,
         false,
         "The device is no longer present: /dev/sdz (No such device).",
         trDeviceGone},
        {"device gone at the flush",
         Gone(TFailure::Flush, ENOMEDIUM),
         {},
         0,
         false,
         "The device is no longer present: /dev/sdz (No medium found).",
         trDeviceGone},
        {"probe: the data to keep cannot be read",
         ProbeFailure(TProbeStep::Backup, TFailure::Read, 0, 0x100000, EIO),
         {{"The data at [00000000h..00100000h] cannot be read, so it cannot be kept; nothing "
           "was written.",
           kRed}},
         0,
         false,
         "The data at [00000000h..00100000h] cannot be read, so it cannot be kept; nothing was "
         "written.",
         trReadError},
        {"probe: read",
         ProbeFailure(TProbeStep::Probe, TFailure::Read, 0, 0x200, EIO),
         {{"Error at range [00000000h..00000200h]: device read error.", kRed}},
         0,
         false,
         "Error at range [00000000h..00000200h]: device read error.",
         trReadError},
        {"probe: write",
         ProbeFailure(TProbeStep::Probe, TFailure::Write, 0x80000, 0x100000, EIO),
         {{"Error at range [00080000h..00100000h]: device write error.", kRed}},
         0,
         false,
         "Error at range [00080000h..00100000h]: device write error.",
         trWriteError},
        {"probe: flush",
         ProbeFailure(TProbeStep::Probe, TFailure::Flush, -1, -1, EIO),
         {{"Device flush error: Input/output error", kRed}},
         0,
         false,
         "One or more errors found.",
         trWriteError},
        {"probe: data not put back",
         ProbeFailure(TProbeStep::Restore, TFailure::Write, 0x200, 0x400),
         {{"The data at [00000200h..00000400h] could not be put back.", kRed}},
         0,
         false,
         "The data of the device could not all be put back.",
         trWriteError},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        TTestResult result;
        // Starting from 4 shows that Report adds to the count and that the label gives the new
        // total: a counted failure must show 5, where a label showing only this event would show
        // 1.
        result.ErrorCount = 4;
        Report(c.event, result, h.context);
        // The event reaches the view unchanged even where no log line is expected, so a view that
        // listens to events also learns of a device that has gone.
        EXPECT_EQ(h.view.events, std::vector<TRunEvent>{c.event}) << c.name;
        EXPECT_EQ(h.view.log, c.lines) << c.name;
        EXPECT_EQ(result.ErrorCount, 4 + c.counted) << c.name;
        EXPECT_EQ(result.Message, c.message) << c.name;
        EXPECT_EQ(result.Status, c.status) << c.name;
        if (c.label) {
            EXPECT_EQ(h.view.labels[TLabel::ErrorsFound], "5") << c.name;
        } else {
            // Looks for the key instead of reading the label, because the label must not be
            // written at all, not even with an empty text or the old count. The whole CRC case
            // comes here although it is counted.
            EXPECT_EQ(h.view.labels.count(TLabel::ErrorsFound), 0u) << c.name;
        }
    }
}

// Data not put back fails a probe that was fine or stopped, and leaves the message
// of one that had failed already.
TEST(EventReport, DataNotPutBackFailsOnlyAProbeThatHadNotFailed) {
    // The status before decides the outcome: trOk and trInterrupted give way to trWriteError,
    // while trReadError stays and keeps its message.
    const struct {
        uint8_t before;
        uint8_t after;
        std::string message;
    } cases[] = {
        {trOk, trWriteError, "The data of the device could not all be put back."},
        {trInterrupted, trWriteError, "The data of the device could not all be put back."},
        {trReadError, trReadError, "earlier"},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        TTestResult result;
        result.Status = c.before;
        // Set in all three cases, so the first two prove that the old message is replaced and the
        // third that it is kept.
        result.Message = "earlier";
        Report(ProbeFailure(TProbeStep::Restore, TFailure::Write, 0, 0x200), result, h.context);
        // By now the first report has made the status a failure in each case. The second must
        // still log its own range, while the status and message stay as they were.
        Report(ProbeFailure(TProbeStep::Restore, TFailure::Write, 0x400, 0x600), result, h.context);
        // The status is a uint8_t, which a stream would print as a character; the conversion to
        // int makes the failure text show a number.
        EXPECT_EQ(result.Status, c.after) << int{c.before};
        EXPECT_EQ(result.Message, c.message) << int{c.before};
        EXPECT_EQ(h.view.RedLines(),
                  (std::vector<std::string>{
                      "The data at [00000000h..00000200h] could not be put back.",
                      "The data at [00000400h..00000600h] could not be put back."}));
    }
}

// The capacity probe's finding: a genuine device in black, a fake one error in red.
TEST(EventReport, TheCapacityFindingIsItsLineAndAFakeIsOneError) {
    // The limbo size is 16 MB and 512 bytes (1000200h = 16777728), so the line shows that the
    // exact byte count is kept while the MB figure is given as a whole number, with 1 MB as
    // 1048576 bytes.
    const struct {
        TCapacityKind kind;
        int64_t usable;
        LogLine line;
        int counted;
    } cases[] = {
        {ckGood,
         0x4000000,
         {"Capacity: good. Usable 67108864 bytes (64 MB) of 67108864 bytes (64 MB) announced; "
          "found in 1250 ms.",
          kBlack},
         0},
        {ckLimbo,
         0x1000200,
         {"Capacity: limbo (writes past the real capacity are lost). Usable 16777728 bytes (16 "
          "MB) of 67108864 bytes (64 MB) announced; found in 1250 ms.",
          kRed},
         1},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        TTestResult result;
        TRunEvent finding;
        finding.type = TRunEventType::Capacity;
        finding.capacity = c.kind;
        finding.usableSize = c.usable;
        finding.announcedSize = 0x4000000;
        finding.durationMs = 1250;
        Report(finding, result, h.context);
        EXPECT_EQ(h.view.events, std::vector<TRunEvent>{finding});
        EXPECT_EQ(h.view.log, std::vector<LogLine>{c.line});
        EXPECT_EQ(result.ErrorCount, c.counted);
        // A fake capacity is an error found by a probe that did its work, so it raises the count
        // and sets the message but leaves the status at trOk.
        EXPECT_EQ(result.Status, trOk);
        EXPECT_EQ(result.Message, c.counted ? "One or more errors found." : "");
    }
}

// Type and status alone choose the lines, since pass, errors and message are the same in each
// case. The message appears only after "Test fail:", for trWriteError and trDeviceGone alike, and
// a failed pass logs nothing at its end.
TEST(EventReport, PassEndAndResultBecomeTheirLines) {
    struct Case {
        const char* name;
        TRunEventType type;
        uint8_t status;
        std::vector<LogLine> lines;
    } cases[] = {
        {"pass completed",
         TRunEventType::PassEnd,
         trOk,
         {{"Pass #2 completed, 3 errors found.", kBlack}}},
        {"pass that failed", TRunEventType::PassEnd, trReadError, {}},
        {"completed",
         TRunEventType::Result,
         trOk,
         {{"", 0x20000000}, {"Test completed, total 3 errors found.", kBlack}}},
        {"failed",
         TRunEventType::Result,
         trWriteError,
         {{"", 0x20000000}, {"Test fail: File write error.", kRed}}},
        {"device gone",
         TRunEventType::Result,
         trDeviceGone,
         {{"", 0x20000000}, {"Test fail: File write error.", kRed}}},
        {"interrupted",
         TRunEventType::Result,
         trInterrupted,
         {{"", 0x20000000}, {"Test interrupted by user, total 3 errors found.", kBlack}}},
        {"pass start", TRunEventType::PassStart, trOk, {}},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        TRunEvent event;
        event.type = c.type;
        event.pass = 2;
        event.status = c.status;
        event.errors = 3;
        event.message = "File write error.";
        // This form takes no TTestResult: the status, error count and message come from the event
        // itself, so whoever builds it must fill them in first.
        Report(event, h.context);
        EXPECT_EQ(h.view.events, std::vector<TRunEvent>{event}) << c.name;
        // The result lines are preceded by an empty line, and the order matters because the whole
        // log is compared. A pass start is recorded as an event but adds no line.
        EXPECT_EQ(h.view.log, c.lines) << c.name;
    }
}

TEST(EventReport, AQuestionIsAskedAndReportedWithItsAnswer) {
    EngineHarness h;
    // The answer has to be in place before Ask is called, because Ask returns it within the same
    // call.
    h.view.answers = {TMsgAnswer::No};
    EXPECT_EQ(Ask(h.view, "Go on?", "Warning", TMsgIcon::Warning, TMsgButtons::YesNo),
              TMsgAnswer::No);
    // These two checks stop the test if nothing was recorded, since the lines below index the
    // first event without looking at the size.
    ASSERT_EQ(h.view.questions.size(), 1u);
    ASSERT_EQ(h.view.events.size(), 1u);
    EXPECT_EQ(h.view.events[0].type, TRunEventType::Question);
    EXPECT_EQ(h.view.events[0].text, "Go on?");
    EXPECT_EQ(h.view.events[0].caption, "Warning");
    EXPECT_EQ(h.view.events[0].answer, TMsgAnswer::No);
    // A question is passed on as an event only, so a view that wants it in its log has to write it
    // there itself.
    EXPECT_TRUE(h.view.log.empty());
}

}  // namespace
}  // namespace drovask
