// The window and the console drive one run session: the same run of the same image file
// leaves the same lines in its log file, the destructive question and its answer among
// them; an exception that escapes the window's run ends it as a failed run that the window
// shows, idle again and ready for the next run.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextEdit>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "drivemap/drive_map.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::WaitFor;

constexpr int64_t kImageSize = 4 * 1048576;

// A log file's texts without their times; a run's first line without its start time and
// the line after its closing line without its figures, which differ from run to run.
std::vector<std::string> ComparableLogLines(const std::string& path) {
    std::vector<std::string> texts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::string text = line.size() > 20 ? line.substr(20) : "";
        if (const std::size_t started = text.rfind(", started "); started != std::string::npos)
            text = text.substr(0, started);
        if (text.starts_with("Elapsed "))
            text = "Elapsed";
        texts.push_back(text);
    }
    return texts;
}

class RunSessionWindowTest : public testing::MainWindowTest {
  protected:
    void SetUp() override { testing::CreateFile(image, kImageSize, 0, true); }

    void Open(std::vector<std::string> switches) {
        OpenWindow(std::move(switches), testing::OneTestDisk(image, kImageSize));
    }

    void RunToEnd() {
        const int before = runsFinished;
        auto* start = Find<QAbstractButton>("btnStart");
        ASSERT_TRUE(start->isEnabled());
        start->click();
        ASSERT_TRUE(WaitFor([&] { return runsFinished > before; }, 30000));
        testing::HandlePostedEvents();
    }

    std::vector<std::string> WindowLog() const {
        std::vector<std::string> lines;
        const QTextDocument* document = Find<QTextEdit>("reLog")->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines.push_back(block.text().toStdString());
        return lines;
    }

    testing::TempDir dir;
    std::string image = dir.File("disk.img");
};

TEST_F(RunSessionWindowTest, TheWindowAndTheConsoleLeaveTheSameLogLinesForTheSameRun) {
    const std::string consoleLog = dir.File("console.log"), windowLog = dir.File("window.log");
    const std::vector<std::string> run = {"/ACCESS=2", "/ACTION=1", "/START=" + image};

    std::vector<std::string> console = {DROVASK_CLI_PATH};
    console.insert(console.end(), run.begin(), run.end());
    console.push_back("/LOG=" + consoleLog);
    testing::TerminalProgram cli(console);
    ASSERT_TRUE(cli.WaitFor("[y/N] "));
    cli.Type("y\n");
    const testing::ProcessResult result = cli.Wait();
    ASSERT_EQ(result.exitCode, 0) << result.output;

    testing::CreateFile(image, kImageSize, 0, true);
    Open({"/ACCESS=2", "/ACTION=1", "/LOG=" + windowLog});
    script->answers = {QMessageBox::Yes};
    RunToEnd();
    ASSERT_EQ(script->shown.size(), 1u);

    const std::vector<std::string> fromConsole = ComparableLogLines(consoleLog);
    ASSERT_GE(fromConsole.size(), 6u) << testing::ReadWholeFile(consoleLog);
    EXPECT_EQ(fromConsole.front(),
              "Warning!: All data on the target device will be DESTROYED during this test!");
    EXPECT_NE(std::find(fromConsole.begin(), fromConsole.end(), "Answered: Yes"),
              fromConsole.end());
    EXPECT_EQ(fromConsole.back(), "Elapsed");
    EXPECT_EQ(ComparableLogLines(windowLog), fromConsole);
}

TEST_F(RunSessionWindowTest, AnExceptionThatEscapesTheRunIsAFailedRunThatTheWindowShows) {
    Open({"/ACCESS=2", "/ACTION=0"});
    // The action throws as it marks its first block on the map.
    form->SetRunBody([](const TRunOptions& options, TActionContext& context, TRunSummary& summary) {
        context.driveMap.OnChange = [](const TDriveMap&) {
            throw std::runtime_error("the map cannot be drawn");
        };
        RunTest(options, context, summary);
    });
    RunToEnd();
    const std::vector<std::string> log = WindowLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Test fail: Unexpected error: the map cannot be drawn");
    const QTextBlock last = Find<QTextEdit>("reLog")->document()->lastBlock();
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(Find<QLabel>("lblVerdict")->text().toStdString(),
              "Failed: Unexpected error: the map cannot be drawn");
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(Find<QAbstractButton>("btnStart")->isEnabled());
    EXPECT_FALSE(Find<QAbstractButton>("btnStop")->isEnabled());

    // The target and its lock were let go: the next run reads the image to its end.
    form->SetRunBody(nullptr);
    RunToEnd();
    const std::vector<std::string> next = WindowLog();
    EXPECT_EQ(next.back().substr(0, 8), "Elapsed ");
    EXPECT_NE(std::find(next.begin(), next.end(), "Test completed, total 0 errors found."),
              next.end());
}

}  // namespace
}  // namespace drovask
