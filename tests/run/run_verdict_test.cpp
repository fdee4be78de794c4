// The line under the drive map after a run, from the run's events as the engine sends
// them: the answer a user looks for, in plain words.
#include "run/run_verdict.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/format_settings.h"

namespace drovask {
namespace {

constexpr int64_t kMB = 1048576;

// The end of one pass, with the bytes it read and wrote. The write-only cases set read to 0 and
// the read-only cases set written to 0; the capacity cases give both.
TRunEvent PassEnd(int64_t read, int64_t written) {
    TRunEvent event;
    event.type = TRunEventType::PassEnd;
    event.bytesRead = read;
    event.bytesWritten = written;
    return event;
}

// The final event of a run. The status trOk says that the run came to its end, not that the target
// is good: the case with three unreadable areas ends with trOk and 3 errors and still expects a
// Bad tone.
TRunEvent Result(uint8_t status, int64_t errors = 0, std::string message = {}) {
    TRunEvent event;
    event.type = TRunEventType::Result;
    event.status = status;
    event.errors = errors;
    event.message = std::move(message);
    return event;
}

TRunEvent Capacity(TCapacityKind kind, int64_t usable, int64_t announced) {
    TRunEvent event;
    event.type = TRunEventType::Capacity;
    event.capacity = kind;
    event.usableSize = usable;
    event.announcedSize = announced;
    return event;
}

TRunEvent Rescue(int64_t badAreas, int64_t bad) {
    TRunEvent event;
    event.type = TRunEventType::Rescue;
    event.rescue.badAreas = badAreas;
    event.rescue.bad = bad;
    return event;
}

// An ordinary failed read of the first megabyte in everything but the deviceGone flag. The case
// that uses it therefore shows that the flag alone keeps the area out of the unreadable ones,
// where it would otherwise read "1 unreadable area, 1.00 MB".
TRunEvent Gone() {
    TRunEvent event = ChunkFailure(TFailure::Read, 0, kMB, 19);
    event.deviceGone = true;
    return event;
}

// The number separators are shared by the whole process, so the fixture saves them, sets its own
// and puts the old ones back. Without this the expected texts would depend on the locale, and
// later tests would inherit these settings.
class RunVerdictTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = FormatSettings();
        // The expected texts rely on a decimal point and on a comma between thousands, as in
        // "32,768.00 MB".
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override { SetFormatSettings(m_saved); }
    TFormatSettings m_saved;
};

// Each case plays a whole run through the builder and expects one line and its tone. Sizes are
// added up before rounding: 1048576 + 2 * 104858 = 1258292 bytes, which is 1.20 MB. The two passes
// of the first case read 98,304 MB together, yet the line must give the target's 32,768.00 MB. In
// the rescue case the two failed attempts overlap at offset 0, so the line must take its 1.20 MB
// from the Rescue event, kMB + 209716 bytes.
TEST_F(RunVerdictTest, TheRunsEventsMakeOnePlainLine) {
    struct Case {
        const char* name;
        TAction action;
        TPatternVariant variant;
        std::vector<TRunEvent> events;
        int percent;
        TVerdict verdict;
        // Last in the struct and with a default, so that a case can leave it out. Cases whose
        // passes cover a smaller target give their own size.
        int64_t size = 32768 * kMB;  // the target's
    } const cases[] = {
        {"a good read test over two passes",
         TAction::ReadTest,
         TPatternVariant::SmallSet,
         {PassEnd(65536 * kMB, 0), PassEnd(32768 * kMB, 0), Result(trOk)},
         100,
         {"No errors: 32,768.00 MB read and verified", TVerdictTone::Good}},
        {"a counterfeit stick: its missing capacity is the answer, not its one error",
         TAction::Capacity,
         TPatternVariant::SmallSet,
         {Capacity(ckLimbo, 8192 * kMB, 262144 * kMB), PassEnd(kMB, kMB), Result(trOk, 1)},
         100,
         {"Counterfeit: holds 8,192.00 MB of the 262,144.00 MB it announces", TVerdictTone::Bad}},
        {"a genuine device",
         TAction::Capacity,
         TPatternVariant::SmallSet,
         {Capacity(ckGood, 64 * kMB, 64 * kMB), PassEnd(kMB, kMB), Result(trOk)},
         100,
         {"No errors: holds the 64.00 MB it announces", TVerdictTone::Good},
         64 * kMB},
        {"unreadable areas, summed",
         TAction::ReadTest,
         TPatternVariant::SmallSet,
         {ChunkFailure(TFailure::Read, 0, kMB),
          ChunkFailure(TFailure::Read, 4 * kMB, 4 * kMB + 104858),
          ChunkFailure(TFailure::Read, 8 * kMB, 8 * kMB + 104858), PassEnd(16 * kMB, 0),
          Result(trOk, 3)},
         100,
         {"3 unreadable areas, 1.20 MB", TVerdictTone::Bad}},
        {"one area of each kind",
         TAction::WriteTest,
         TPatternVariant::SmallSet,
         {ChunkFailure(TFailure::Write, 0, kMB), MismatchAt(kMB, 2 * kMB, kMB, 0x55, 0x54),
          ChunkFailure(TFailure::Read, 2 * kMB, 3 * kMB), Result(trOk, 3)},
         100,
         {"1 unreadable area, 1.00 MB; 1 area could not be written, 1.00 MB; 1 area returned "
          "other data than was written, 1.00 MB",
          TVerdictTone::Bad}},
        {"stopped",
         TAction::ReadTest,
         TPatternVariant::SmallSet,
         {Result(trInterrupted)},
         40,
         {"Stopped after 40 %", TVerdictTone::Neutral}},
        {"stopped after finding errors",
         TAction::ReadTest,
         TPatternVariant::SmallSet,
         {ChunkFailure(TFailure::Read, 0, kMB), Result(trInterrupted, 1)},
         20,
         {"Stopped after 20 %: 1 unreadable area, 1.00 MB", TVerdictTone::Bad}},
        {"the device went away: not counted as an unreadable area",
         TAction::WriteTest,
         TPatternVariant::SmallSet,
         {Gone(), Result(trDeviceGone, 0, "gone")},
         30,
         {"The device went away", TVerdictTone::Bad}},
        {"an erase writes",
         TAction::Erase,
         TPatternVariant::SmallSet,
         {PassEnd(0, 512 * kMB), Result(trOk)},
         100,
         {"No errors: 512.00 MB written", TVerdictTone::Good},
         512 * kMB},
        {"a delayed write writes",
         TAction::WriteTest,
         TPatternVariant::DelayedWrite,
         {PassEnd(0, 2 * kMB), Result(trOk)},
         100,
         {"No errors: 2.00 MB written", TVerdictTone::Good},
         2 * kMB},
        {"a save reads",
         TAction::Save,
         TPatternVariant::SmallSet,
         {PassEnd(3 * kMB, 0), Result(trOk)},
         100,
         {"No errors: 3.00 MB read and saved", TVerdictTone::Good},
         3 * kMB},
        {"a save whose file dialog was cancelled ran nothing",
         TAction::Save,
         TPatternVariant::SmallSet,
         {Result(trOk)},
         0,
         {}},
        {"a rescue counts what it could not read in the end, not every attempt",
         TAction::Save,
         TPatternVariant::SmallSet,
         {ChunkFailure(TFailure::Read, 0, kMB), ChunkFailure(TFailure::Read, 0, 512),
          PassEnd(3 * kMB, 0), Rescue(2, kMB + 209716), Result(trOk, 2)},
         100,
         {"2 unreadable areas, 1.20 MB", TVerdictTone::Bad},
         3 * kMB},
        {"a failure without areas names its reason",
         TAction::Save,
         TPatternVariant::SmallSet,
         {Result(trWriteError, 0, "Cannot create the image file")},
         0,
         {"Failed: Cannot create the image file", TVerdictTone::Bad}},
        {"no final event yet: no verdict",
         TAction::ReadTest,
         TPatternVariant::SmallSet,
         {PassEnd(kMB, 0)},
         50,
         {}},
    };
    TVerdictBuilder builder;
    for (const Case& c : cases) {
        // One builder for every run: each Start forgets the run before.
        builder.Start(c.action, c.variant);
        // Events go in after Start and in the order of the run, as the Result event closes it. A
        // case without a Result must give an empty verdict even at 50 percent.
        for (const TRunEvent& event : c.events)
            builder.OnEvent(event);
        // The percentage shows only in the lines of stopped runs, as in "Stopped after 40 %". The
        // cancelled save has 0 here and no pass before its trOk, and must give no line at all
        // instead of "No errors".
        builder.SetPercentDone(c.percent);
        builder.SetTargetSize(c.size);
        // All cases fail at this one line, so the message adds the case's name and the text that
        // was built.
        EXPECT_EQ(builder.Verdict(), c.verdict) << c.name << ": " << builder.Verdict().text;
    }
}

// An open failure takes the place of a run: no event is sent, and the reason alone must make the
// line.
TEST_F(RunVerdictTest, ATargetThatCouldNotBeOpenedSaysWhy) {
    TVerdictBuilder builder;
    builder.Start(TAction::ReadTest, TPatternVariant::SmallSet);
    builder.SetOpenFailure("Permission denied");
    EXPECT_EQ(builder.Verdict(), (TVerdict{"Not started: Permission denied", TVerdictTone::Bad}));
    // A new Start must also drop the open failure. Without that, the next run on the same builder
    // would still say "Not started".
    builder.Start(TAction::ReadTest, TPatternVariant::SmallSet);
    EXPECT_EQ(builder.Verdict(), TVerdict{});
}

}  // namespace
}  // namespace drovask
