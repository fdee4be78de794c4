// The console hosts an interactive step of an action with a form of its own on the
// terminal: it runs in the run's thread on a line of its own, and the action goes on with
// what the form answered. Low level initialization takes the Partitions step this way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/terminal_view.h"
#include "drivemap/drive_map.h"
#include "engine/interactive_step.h"
#include "engine/run_state.h"
#include "run/low_level_init.h"
#include "run/partition_editor.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"

namespace drovask {
namespace {

struct TAnswerStep : TInteractiveStep {
    std::string answer = "(none)";
};

struct TOtherStep : TInteractiveStep {};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<FILE, FileCloser>;

std::string Contents(FILE* file) {
    std::fflush(file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

class TerminalViewStepTest : public ::testing::Test {
  protected:
    TerminalViewStepTest() {
        std::fputs("FAT32\n", in.get());
        std::rewind(in.get());
    }

    TFile out{std::tmpfile()};
    TFile in{std::tmpfile()};
    TRunState state;
    testing::SteppingClock clock{300};  // every look at the clock is a redraw later
    TerminalView view{TTerminal{out.get(), in.get(), true, true}, state, clock};
};

TEST_F(TerminalViewStepTest, TheFormAsksOnALineOfItsOwnAndTheStepGetsTheAnswer) {
    view.AddForm<TAnswerStep>([this](TAnswerStep& step) {
        std::fputs("File system? ", out.get());
        char line[32];
        if (std::fgets(line, sizeof line, in.get()))
            step.answer = std::string(line, std::string(line).find('\n'));
    });
    view.SetRunning(true);
    view.SetProgressMax(100);
    view.SetProgress(50);
    view.ProcessMessages();  // the progress line is up
    ASSERT_NE(Contents(out.get()).find("50.0%"), std::string::npos) << Contents(out.get());

    TAnswerStep step;
    EXPECT_TRUE(view.RunInteractiveStep(step));
    EXPECT_EQ(step.answer, "FAT32");
    const std::string text = Contents(out.get());
    EXPECT_NE(text.find("\r\033[KFile system? "), std::string::npos)
        << "the form wrote over the progress line: " << text;

    TOtherStep other;
    EXPECT_FALSE(view.RunInteractiveStep(other)) << "a step without a form was taken";
}

// Low level initialization outside the console's own job hands the Partitions step to
// the view: without a form for it the action is not available; with one, the action
// ends as the form's outcome says.
TEST_F(TerminalViewStepTest, LowLevelInitTakesThePartitionStepThroughTheView) {
    constexpr int64_t kDiskSize = 64 << 20;
    const DiskGeometry geometry{8, 255, 63, 512};
    testing::MemoryTarget disk(kDiskSize, 0x00);
    TDriveMap map;
    TActionContext context{view, map, state, clock};
    TPartitionJob window;  // not the console's job: the dialog's
    TTestResult result;
    LowLevelInit(&disk, geometry, kDiskSize, window, result, context);
    EXPECT_EQ(result.Status, trInvalidHandle);
    EXPECT_EQ(result.Message, "This action is not available in this build.");

    int64_t shownSize = 0;
    uint32_t shownHeads = 0;
    view.AddForm<TPartitionEditStep>([&](TPartitionEditStep& step) {
        shownSize = step.deviceSize;
        shownHeads = step.geometry.TracksPerCylinder;
        step.result.outcome = TEditOutcome::ReadFailed;
        step.result.error = EIO;
    });
    LowLevelInit(&disk, geometry, kDiskSize, window, result, context);
    EXPECT_EQ(shownSize, kDiskSize);
    EXPECT_EQ(shownHeads, 255u);
    EXPECT_EQ(result.Status, trReadError);
    EXPECT_EQ(result.Message, "Cannot read the master boot record: Input/output error");
    EXPECT_EQ(disk.WriteCalls(), 0);
}

}  // namespace
}  // namespace drovask
