/*
 * Drives whole runs through RunTest on a small image file and checks what they leave behind: the
 * summary, the bytes of the image, and the log lines, events, labels and prompts that the
 * recording view collected. Table tests before them cover two decisions around a run: whether
 * another pass follows, and whether the user is asked first. The ImageRun fixture supplies the
 * directory, the harness and the options; a test that needs the image creates it before it calls
 * RunTest. Since RunTest returns only at the end of the run, a stop in the middle is set from a
 * callback of the view.
 */
#include "run/run_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/pattern_test.h"
#include "engine/run_events.h"
#include "tests/support/engine_harness.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CreateFile;
using testing::EngineHarness;
using testing::LogLine;
using testing::TempDir;

constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kDefault = 0x20000000;
// 4 MiB is 32 blocks of 131072 bytes, so the progress maximum of a read test is 64 in its first
// pass, which reads twice, and 32 in each later one.
constexpr int64_t kImageSize = 4 * 1048576;

TEST(PassCondition, FollowsTheTestLength) {
    struct Case {
        // A positive passCount is compared with done, so {3, 2} goes on and {3, 3} does not. With
        // 0 no count ends the run, and with -1 errors in the last pass do. Errors end neither of
        // the other lengths: {3, 2, 5} and {0, 100, 9} both go on.
        int32_t passCount, done, lastErrors;
        // A status other than trOk ends the run whatever the count says: {5, 1, 0, trWriteError}
        // stops with four passes still to do.
        uint8_t status;
        bool holds;
    } cases[] = {
        {1, 0, 0, trOk, true},          {1, 1, 0, trOk, false},             // one pass
        {3, 2, 5, trOk, true},          {3, 3, 0, trOk, false},             // manual
        {0, 100, 9, trOk, true},        {0, 100, 0, trInterrupted, false},  // "Burn it!"
        {0, 1, 0, trReadError, false},  {-1, 4, 0, trOk, true},
        {-1, 4, 2, trOk, false},  // until the first error
        {5, 1, 0, trWriteError, false},
    };
    // The status is widened to int for the message, because a uint8_t would be printed as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(PassConditionHolds(c.passCount, c.done, c.lastErrors, c.status), c.holds)
            << c.passCount << " " << c.done << " " << c.lastErrors << " " << int(c.status);
}

// The volume of the running system: a temporary file that writes there asks first, one
// that only reads the file left there does not.
TEST(SystemVolumeConfirmation, IsAskedBeforeATemporaryFileFillsTheSystemsVolume) {
    const struct {
        TAction action;
        TPatternVariant mode;
        bool asked;
    } cases[] = {
        {TAction::WriteTest, TPatternVariant::SmallSet, true},
        {TAction::WriteTest, TPatternVariant::DelayedWrite, true},
        {TAction::WriteTest, TPatternVariant::DelayedVerify, false},
        {TAction::Capacity, TPatternVariant::SmallSet, true},
    };
    for (const auto& c : cases) {
        TRunOptions options;
        options.access = TAccessType::TempFile;
        // The root directory is on the system's volume by definition, so the test needs no
        // knowledge of the machine's disks. It only asks for the confirmation and starts no run,
        // so nothing is written there.
        options.target = "/";
        options.action = c.action;
        options.variant = c.mode;
        options.capacityMode = TCapacityMode::FullTest;
        EngineHarness h;
        h.view.answers = {TMsgAnswer::No};
        // The only prepared answer is No, so a start is refused exactly where the question appears
        // and allowed where none does; hence the negation.
        EXPECT_EQ(ConfirmStart(options, false, h.view), !c.asked)
            << IndexOf(c.action) << " " << IndexOf(c.mode);
        ASSERT_EQ(h.view.questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // rfind with position 0 can match only at the start of the text, which makes this a
            // prefix check and leaves the rest of the wording free.
            EXPECT_EQ(h.view.questions[0].text.rfind(
                          "/ is on the volume that holds the running system (/).", 0),
                      0u);
        }
        // Consent given in advance must win in every row, including those where the same options
        // were refused a moment ago.
        EXPECT_TRUE(ConfirmStart(options, true, h.view)) << "/SURE agrees";
    }
}

TEST(DestroyConfirmation, IsAskedOnlyWhereARunDestroysData) {
    struct Case {
        TAccessType access;
        TAction action;
        TPatternVariant mode;
        // True where the run overwrites a device's own data. A delayed verify only reads what an
        // earlier run left, Save reads the device while Load writes to it, and a temporary file
        // does not touch the existing data. PartEdit is false although it writes, because that
        // action puts its own question before it does.
        bool asked;
    } cases[] = {
        {TAccessType::Physical, TAction::WriteTest, TPatternVariant::SmallSet, true},
        {TAccessType::Logical, TAction::WriteTest, TPatternVariant::DelayedWrite, true},
        {TAccessType::Physical, TAction::WriteTest, TPatternVariant::DelayedVerify, false},
        {TAccessType::TempFile, TAction::WriteTest, TPatternVariant::SmallSet, false},
        {TAccessType::Logical, TAction::Erase, TPatternVariant::SmallSet, true},
        {TAccessType::Physical, TAction::ReadTest, TPatternVariant::SmallSet, false},
        {TAccessType::Physical, TAction::Save, TPatternVariant::SmallSet, false},
        {TAccessType::Physical, TAction::Load, TPatternVariant::SmallSet, true},
        {TAccessType::Logical, TAction::Load, TPatternVariant::SmallSet, true},
        {TAccessType::Physical, TAction::PartEdit, TPatternVariant::SmallSet, false},
    };
    // No target is named, so the decision has to come from the access, the action and the variant.
    for (const Case& c : cases) {
        TRunOptions options;
        options.access = c.access;
        options.action = c.action;
        options.variant = c.mode;
        EXPECT_EQ(NeedsDestroyConfirmation(options), c.asked)
            << IndexOf(c.access) << " " << IndexOf(c.action) << " " << IndexOf(c.mode);
    }

    // Only the access is set: the defaults of the other options must already describe a run that
    // destroys data, or no question would appear.
    TRunOptions destructive;
    destructive.access = TAccessType::Physical;
    EngineHarness h;
    h.view.answers = {TMsgAnswer::No, TMsgAnswer::Yes};
    // The answers are used up in order, No and then Yes. The third call brings its consent along
    // and asks nothing, which is why the count below is 2 and not 3.
    EXPECT_FALSE(ConfirmStart(destructive, false, h.view));
    EXPECT_TRUE(ConfirmStart(destructive, false, h.view));
    EXPECT_TRUE(ConfirmStart(destructive, true, h.view));
    ASSERT_EQ(h.view.questions.size(), 2u);
    EXPECT_EQ(h.view.questions[0].caption, "Warning!");
    EXPECT_EQ(h.view.questions[0].icon, TMsgIcon::Warning);
    EXPECT_EQ(h.view.questions[0].buttons, TMsgButtons::YesNo);
    EXPECT_EQ(h.view.questions[0].text.rfind(
                  "All data on the target device will be DESTROYED during this test!\r", 0),
              0u);
    // Each question is an event with its answer.
    const std::vector<TRunEvent> asked = h.view.EventsOf(TRunEventType::Question);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, h.view.questions[0].text);
    EXPECT_EQ(asked[0].caption, "Warning!");
    EXPECT_EQ(asked[0].answer, TMsgAnswer::No);
    EXPECT_EQ(asked[1].answer, TMsgAnswer::Yes);
}

// Runs on a disk image file opened as a physical device.
struct ImageRun : ::testing::Test {
    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::string image = dir.File("disk.img");
    EngineHarness h;

    TRunOptions Options(TAction action, int32_t passCount,
                        TPatternVariant mode = TPatternVariant::SmallSet, uint8_t pattern = 0x55) {
        return testing::RunOptionsFor(TAccessType::Physical, image, action, mode, passCount,
                                      pattern);
    }
    void WriteByte(int64_t offset, uint8_t value) {
        // Opening for both reading and writing keeps the existing content, where writing alone
        // would empty the file. The image must therefore exist already. The byte reaches the file
        // when the stream closes at the end of this method, before a run opens the image.
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        file.put(static_cast<char>(value));
    }
};

TEST_F(ImageRun, OnePassWritesThePassLineAndTheClosingLine) {
    CreateFile(image, kImageSize, 0, true);
    const TRunSummary summary = RunTest(Options(TAction::WriteTest, 1), h.context);

    const std::vector<LogLine> expected = {
        {"Pass #1 completed, 0 errors found.", 0},
        {"", kDefault},
        {"Test completed, total 0 errors found.", 0},
    };
    EXPECT_EQ(h.view.RunLines(), expected);
    EXPECT_EQ(summary.passesDone, 1);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(h.view.clearLogCalls, 1);
    // The running state is entered once and left once; the map page is shown for the run and the
    // log page after it.
    EXPECT_EQ(h.view.runningHistory, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.view.pages, (std::vector<TPage>{TPage::DriveMap, TPage::Log}));
    EXPECT_EQ(h.view.labels[TLabel::CompletedCycles], "1");
    // At the end the stage, the remaining time and the progress bar go back to their idle values,
    // while the count of completed cycles stays to be read.
    EXPECT_EQ(h.view.labels[TLabel::Stage], "Ready");
    EXPECT_EQ(h.view.labels[TLabel::Remain], "n/a");
    EXPECT_EQ(h.view.progress, 0);
    EXPECT_NE(h.view.labels[TLabel::WriteSpeed], "0.00 MB/s");
    // The image began as zeros, so a block that the pass left out would show up here.
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\x55'));
}

TEST_F(ImageRun, ManualCountRunsThatManyReadPasses) {
    CreateFile(image, kImageSize, 0x3C);
    const TRunSummary summary = RunTest(Options(TAction::ReadTest, 3), h.context);
    EXPECT_EQ(summary.passesDone, 3);
    EXPECT_EQ(
        h.view.RunTexts(),
        (std::vector<std::string>{
            "Pass #1 completed, 0 errors found.", "Pass #2 completed, 0 errors found.",
            "Pass #3 completed, 0 errors found.", "", "Test completed, total 0 errors found."}));
    // The first pass reads twice, each later pass once.
    EXPECT_EQ(
        h.view.progressMaxHistory,
        (std::vector<int64_t>{kImageSize / 131072 * 2, kImageSize / 131072, kImageSize / 131072}));
}

TEST_F(ImageRun, UntilFirstErrorStopsAfterThePassThatFoundErrors) {
    CreateFile(image, kImageSize, 0xAA);
    // One bad byte near each end: the pass must go on past the first error to the end of the image
    // to count 2, and only then does the test length stop the run.
    WriteByte(10, 0x00);
    WriteByte(kImageSize - 10, 0x00);
    const TRunSummary summary =
        RunTest(Options(TAction::WriteTest, -1, TPatternVariant::DelayedVerify, 0xAA), h.context);
    EXPECT_EQ(summary.passesDone, 1);
    EXPECT_EQ(summary.totalErrors, 2);
    const auto texts = h.view.RunTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "Pass #1 completed, 2 errors found.");
    EXPECT_EQ(texts[4], "Test completed, total 2 errors found.");
    EXPECT_EQ(h.view.labels[TLabel::ErrorsFound], "2");
}

// The run as events: each pass's start and end, the chunks that failed in it (where,
// what was written and what was read), the result and the speed by position.
TEST_F(ImageRun, EventsTellThePassesTheFailedChunksAndTheResult) {
    CreateFile(image, kImageSize, 0xAA);
    WriteByte(10, 0x00);
    WriteByte(kImageSize - 10, 0x0F);
    RunTest(Options(TAction::WriteTest, 2, TPatternVariant::DelayedVerify, 0xAA), h.context);
    std::vector<TRunEventType> types;
    for (const TRunEvent& event : h.view.events)
        types.push_back(event.type);
    using T = TRunEventType;
    // A counted run does not stop at errors, so the second pass follows and reports its two failed
    // chunks again.
    EXPECT_EQ(types, (std::vector<T>{T::PassStart, T::ChunkFailed, T::ChunkFailed, T::PassEnd,
                                     T::PassStart, T::ChunkFailed, T::ChunkFailed, T::PassEnd,
                                     T::Result, T::SpeedSeries}));
    const std::vector<TRunEvent> failures = h.view.EventsOf(T::ChunkFailed);
    // The chunk size is taken from the first event, so the test does not depend on a particular
    // value. It has to be positive, as it divides below.
    const int64_t chunk = failures[0].to - failures[0].from;
    ASSERT_GT(chunk, 0);
    EXPECT_EQ(failures[0], MismatchAt(0, chunk, 10, 0xAA, 0x00));
    // Rounds the offset of the last byte down to the start of its chunk. With chunks of 131072
    // bytes, 4194303 / 131072 is 31, and the chunk starts at 4063232. Without the - 1 the result
    // would be the end of the image.
    const int64_t lastChunk = (kImageSize - 1) / chunk * chunk;
    EXPECT_EQ(failures[1], MismatchAt(lastChunk, kImageSize, kImageSize - 10, 0xAA, 0x0F));
    EXPECT_EQ(failures[2], failures[0]) << "the second pass finds the same";
    const std::vector<TRunEvent> ends = h.view.EventsOf(T::PassEnd);
    EXPECT_EQ(ends[1].pass, 2);
    // A pass event counts the errors of its own pass, the result those of the whole run: 2 here, 4
    // below.
    EXPECT_EQ(ends[1].errors, 2);
    EXPECT_EQ(ends[1].status, trOk);
    const TRunEvent result = h.view.EventsOf(T::Result).at(0);
    // Data that differs is counted as errors and leaves the status at trOk; the status tells
    // whether the run itself got to its end.
    EXPECT_EQ(result.status, trOk);
    EXPECT_EQ(result.errors, 4);
}

TEST_F(ImageRun, BurnItEndsOnlyByStop) {
    CreateFile(image, kImageSize, 0x00, true);
    // Stop somewhere in the third pass (not right after the second one's line).
    int passesSeen = 0;
    int callsInThirdPass = 0;
    h.view.onProcessMessages = [&] {
        passesSeen = static_cast<int>(h.view.log.size()) - 1;  // after the run's first line
        // The run's first line and two pass lines make 3, so passesSeen is 2 during the third
        // pass. Calls are counted only from then on, and the second one sets the stop, when the
        // pass is already under way.
        if (passesSeen == 2 && ++callsInThirdPass == 2)
            h.state.StopRequested = true;
    };
    const TRunSummary summary = RunTest(Options(TAction::WriteTest, 0), h.context);
    EXPECT_EQ(summary.last.Status, trInterrupted);
    // The interrupted third pass is counted as done in the summary, although it gets no line of
    // its own in the log.
    EXPECT_EQ(summary.passesDone, 3);
    EXPECT_EQ(h.view.RunTexts(),
              (std::vector<std::string>{"Pass #1 completed, 0 errors found.",
                                        "Pass #2 completed, 0 errors found.", "",
                                        "Test interrupted by user, total 0 errors found."}));
}

// A Stop pressed after one pass ended and before the next began ends the run: only the
// run driver forgets a stop, when the run starts.
TEST_F(ImageRun, StopBetweenTwoPassesEndsTheRun) {
    const struct {
        TAction action;
        TPatternVariant mode;
    } cases[] = {{TAction::ReadTest, TPatternVariant::SmallSet},
                 {TAction::WriteTest, TPatternVariant::SmallSet},
                 {TAction::Erase, TPatternVariant::SmallSet}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // A harness for each case, so that neither the stop nor the log of the case before carries
        // over.
        EngineHarness run;
        CreateFile(image, kImageSize, 0x00, true);
        run.view.onLogLine = [&](const std::string& text) {
            if (text.starts_with("Pass #1 completed"))
                run.state.StopRequested = true;
        };
        const TRunSummary summary = RunTest(Options(c.action, 0, c.mode), run.context);
        // The second pass never began and so is not counted, unlike a pass that is interrupted in
        // the middle. With a pass count of 0, nothing but the stop ends these runs.
        EXPECT_EQ(summary.passesDone, 1) << "the stop between the passes was lost";
        EXPECT_EQ(summary.last.Status, trInterrupted);
        EXPECT_EQ(run.view.RunTexts().back(), "Test interrupted by user, total 0 errors found.");
    }
}

// The stop that ended one run (still set when it returned) does not end the next one
// before its first chunk: the run driver forgets it as the run starts.
TEST_F(ImageRun, AStopLeftFromAnEarlierRunIsForgotten) {
    CreateFile(image, kImageSize, 0x00, true);
    h.state.StopRequested = true;
    const TRunSummary summary = RunTest(Options(TAction::ReadTest, 2), h.context);
    EXPECT_EQ(summary.last.Status, trOk);
    EXPECT_EQ(summary.passesDone, 2);
    EXPECT_EQ(h.view.RunTexts().back(), "Test completed, total 0 errors found.");
}

TEST_F(ImageRun, DelayedWriteMakesOnePassAndAsksForAReplug) {
    CreateFile(image, kImageSize, 0x00, true);
    // Five passes are asked for, but this variant makes one whatever the count, since its data is
    // to be verified later.
    const TRunSummary summary =
        RunTest(Options(TAction::WriteTest, 5, TPatternVariant::DelayedWrite, 0x01), h.context);
    EXPECT_EQ(summary.passesDone, 1);
    EXPECT_EQ(h.view.replugPrompts,
              std::vector<std::string>{
                  "Please replug device now (without dismounting) and press \"OK\"."});
    EXPECT_EQ(h.view.refreshes, 1);
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\x01'));
}

TEST_F(ImageRun, SaveWithoutAChosenFileRunsNoPassAndCompletes) {
    CreateFile(image, kImageSize, 0x00, true);
    const TRunSummary summary = RunTest(Options(TAction::Save, 1), h.context);
    // The target was opened and the run closes normally, so the blank line and the closing line
    // appear without a pass line before them.
    EXPECT_EQ(summary.passesDone, 0);
    EXPECT_EQ(h.view.RunTexts(),
              (std::vector<std::string>{"", "Test completed, total 0 errors found."}));
}

TEST_F(ImageRun, EraseRunsItsPassesWithChangingFillBytesAndOneReplugAfterTheLast) {
    CreateFile(image, kImageSize, 0x00, true);
    std::size_t passLines = 0;
    h.view.onLogLine = [&](const std::string& text) {
        passLines += text.starts_with("Pass #") ? 1 : 0;
    };
    const TRunSummary summary = RunTest(Options(TAction::Erase, 2), h.context);
    EXPECT_EQ(summary.passesDone, 2);
    ASSERT_EQ(h.view.replugPrompts.size(), 1u) << "one replug, after the last pass";
    // Each pass overwrites the one before, so the image shows only the fill byte of the last.
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\xAA'))
        << "the second pass fills AAh";
    EXPECT_EQ(passLines, 2u);
}

// "Until first error" on a good target erases until Stop, as the read and write tests
// burn in, and the replug comes once, after the last pass, also after the Stop.
TEST_F(ImageRun, EraseUntilTheFirstErrorRunsUntilStopAndAsksForOneReplug) {
    CreateFile(image, kImageSize, 0x00, true);
    std::size_t replugsBeforeTheStop = 0;
    h.view.onLogLine = [&](const std::string& text) {
        if (text.starts_with("Pass #3 completed")) {
            // Taken as the third pass is logged, before RunTest can go on to its prompt. With 0
            // here and 1 after the return, the prompt must have come after the last pass.
            replugsBeforeTheStop = h.view.replugPrompts.size();
            h.state.StopRequested = true;
        }
    };
    const TRunSummary summary = RunTest(Options(TAction::Erase, -1), h.context);
    EXPECT_EQ(summary.passesDone, 3);
    EXPECT_EQ(summary.last.Status, trInterrupted);
    EXPECT_EQ(replugsBeforeTheStop, 0u) << "no replug between the passes";
    EXPECT_EQ(h.view.replugPrompts.size(), 1u);
    EXPECT_EQ(h.view.RunTexts().back(), "Test interrupted by user, total 0 errors found.");
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\x55'))
        << "the third pass fills 55h";
}

TEST_F(ImageRun, OpenFailureLogsTheSystemTextAndStartsNothing) {
    struct Case {
        std::string target;
        // The part after the prefix is the system's own text for the error: an empty target is
        // reported as a missing device, a path that does not exist as a missing file.
        std::string line;
    } cases[] = {
        {"", "File or device error: No such device"},
        {"/nonexistent/disk.img", "File or device error: No such file or directory"},
    };
    for (const Case& c : cases) {
        EngineHarness run;
        TRunOptions options = Options(TAction::WriteTest, 1);
        options.target = c.target;
        const TRunSummary summary = RunTest(options, run.context);
        EXPECT_FALSE(summary.opened);
        EXPECT_EQ(run.view.RunLines(false), (std::vector<LogLine>{{c.line, kRed}}));
        // The view never entered its running state, so there is none to leave, and the map page is
        // not shown.
        EXPECT_TRUE(run.view.runningHistory.empty());
        EXPECT_EQ(run.view.pages, std::vector<TPage>{TPage::Log});
        EXPECT_EQ(run.view.clearLogCalls, 1);
    }
}

}  // namespace
}  // namespace drovask
