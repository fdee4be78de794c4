// The run session on an image file: a stop asked through it ends the run as interrupted
// (and only that run), an exception that escapes the run ends it as a failed run with the
// exception's message, and the log file keeps the question and its answer with the run's
// lines, but nothing of a run declined at its question.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/log_colors.h"
#include "run/run_session.h"
#include "tests/support/engine_harness.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::RecordingView;

constexpr int64_t kImageSize = 4 * 1048576;

// The texts of a log file's lines, without their times.
std::vector<std::string> LogFileTexts(const std::string& path) {
    std::vector<std::string> texts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.size() > 20 ? line.substr(20) : "");
    return texts;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class RunSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::CreateFile(image, kImageSize, 0x00, true); }

    TRunSetup Setup(TAction action, int32_t passCount = 1) const {
        TRunSetup setup;
        setup.options = testing::RunOptionsFor(TAccessType::Physical, image, action,
                                               TPatternVariant::SmallSet, passCount);
        return setup;
    }

    // Prepares, runs and waits for the end.
    static const TRunOutcome& RunToEnd(TRunSession& session) {
        EXPECT_EQ(session.Prepare(), TSessionStart::Ready);
        session.Start();
        session.Join();
        EXPECT_TRUE(session.Ended());
        return session.Outcome();
    }

    testing::TempDir dir;
    std::string image = dir.File("disk.img");
    RecordingView view;
    TRunState state;
    testing::SteppingClock clock;
};

TEST_F(RunSessionTest, AStopAskedThroughItEndsTheRunAsInterruptedAndOnlyThatRun) {
    for (const bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart ? "asked before the run began" : "asked during the run");
        view = RecordingView();
        // A read test until stopped: nothing else ends it.
        TRunSession session(Setup(TAction::ReadTest, 0), view, state, clock);
        int calls = 0;
        view.onProcessMessages = [&] {
            if (++calls == 3 && !beforeStart)
                session.RequestStop();
            if (calls > 10000)
                state.StopRequested = true;  // the stop was lost: end the test anyway
        };
        ASSERT_EQ(session.Prepare(), TSessionStart::Ready);
        if (beforeStart)
            session.RequestStop();  // the run driver forgets old stops, not this one
        session.Start();
        session.Join();
        const TRunOutcome& outcome = session.Outcome();
        EXPECT_LT(calls, 100) << "the stop did not end the run";
        EXPECT_EQ(outcome.summary.last.Status, trInterrupted);
        EXPECT_EQ(outcome.exitCode, kExitInterrupted);
        ASSERT_FALSE(view.RunTexts().empty());
        EXPECT_EQ(view.RunTexts().back(), "Test interrupted by user, total 0 errors found.");
    }
    // The next run has a stop source of its own: it runs to its end.
    view = RecordingView();
    TRunSession next(Setup(TAction::ReadTest, 1), view, state, clock);
    const TRunOutcome& outcome = RunToEnd(next);
    EXPECT_EQ(outcome.exitCode, kExitClean);
    EXPECT_EQ(view.RunTexts().back(), "Test completed, total 0 errors found.");
}

// The action throws with the target open (the drive map's repaint throws as the first
// block is marked): the run ends failed with the message in its closing line, in the log
// file and in the report, the view is idle again, and the target and its lock are free
// for the next run.
TEST_F(RunSessionTest, AnExceptionThatEscapesTheRunEndsItAsAFailedRunWithItsMessage) {
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("the map cannot be drawn"); },
         "Unexpected error: the map cannot be drawn"},
        {"any other", [] { throw 42; }, "Unexpected error of an unknown kind."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView();
        const std::string log = dir.File("run.log"), report = dir.File("run.json");
        std::filesystem::remove(log);
        std::filesystem::remove(report);
        TRunSetup setup = Setup(TAction::WriteTest);
        setup.skipConfirmation = true;
        setup.logPath = log;
        setup.reporting = true;
        setup.reportPath = report;
        const auto fail = c.fail;
        TRunSession session(
            std::move(setup), view, state, clock,
            [fail](const TRunOptions& options, TActionContext& context, TRunSummary& summary) {
                context.driveMap.OnChange = [fail](const TDriveMap&) { fail(); };
                RunTest(options, context, summary);
            });
        const TRunOutcome& outcome = RunToEnd(session);
        EXPECT_EQ(outcome.exitCode, kExitFailed);
        EXPECT_TRUE(outcome.summary.opened);
        EXPECT_EQ(outcome.summary.last.Message, c.message);
        const std::string closing = "Test fail: " + c.message;
        EXPECT_EQ(view.RedLines(), std::vector<std::string>{closing});
        ASSERT_FALSE(view.runningHistory.empty());
        EXPECT_FALSE(view.runningHistory.back()) << "the view stays in its running state";
        EXPECT_TRUE(HasLine(LogFileTexts(log), closing));
        EXPECT_NE(testing::ReadWholeFile(report).find(c.message), std::string::npos);

        RecordingView again;
        TRunSession next(Setup(TAction::ReadTest), again, state, clock);
        EXPECT_EQ(RunToEnd(next).exitCode, kExitClean) << testing::ReadWholeFile(log);
    }
}

// The destructive question, answered "Yes", stands in the log file before the run's first
// line; "No" leaves an older log as it was.
TEST_F(RunSessionTest, TheLogFileKeepsTheQuestionAndItsAnswerWithTheRunsLines) {
    const std::string log = dir.File("run.log");
    const std::string earlier = "2026-12-21 09:00:00 an earlier run\n";
    { std::ofstream(log) << earlier; }
    TRunSetup setup = Setup(TAction::WriteTest);
    setup.logPath = log;
    view.answers = {TMsgAnswer::No};
    {
        TRunSession declined(setup, view, state, clock);
        EXPECT_EQ(declined.Prepare(), TSessionStart::Declined);
    }
    EXPECT_EQ(testing::ReadWholeFile(log), earlier);
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));

    view = RecordingView();
    view.answers = {TMsgAnswer::Yes};
    TRunSession session(setup, view, state, clock);
    EXPECT_EQ(RunToEnd(session).exitCode, kExitClean);
    ASSERT_EQ(view.questions.size(), 1u);
    const std::vector<std::string> lines = LogFileTexts(log);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[0], "an earlier run");
    EXPECT_EQ(lines[1],
              "Warning!: All data on the target device will be DESTROYED during this test!");
    const auto answered = std::find(lines.begin(), lines.end(), "Answered: Yes");
    ASSERT_NE(answered, lines.end());
    ASSERT_NE(answered + 1, lines.end());
    EXPECT_TRUE((answered + 1)->starts_with("Write and read test")) << *(answered + 1);
    EXPECT_EQ(std::vector<std::string>(answered + 1, lines.end()), view.LogTexts())
        << "the run's own lines as the view showed them";
}

}  // namespace
}  // namespace drovask
