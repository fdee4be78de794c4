// The window's /REPORT: each run leaves its report, and a report that cannot be written
// is said in red in the log before anything starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/main_form.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui/message_box_script.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using nlohmann::json;

// Runs the window on a small image file, or on a loop device over it, and checks the JSON that
// /REPORT leaves behind. The fixture creates the image, opens the window with the report's path
// among its switches and presses Start; the tests wait on the fixture's count of finished runs
// before they parse the file. The failure case checks the opposite: a log line, no run and an
// untouched image. The size is 4 * 1048576 = 4194304 bytes, small enough for whole passes.
constexpr int64_t kImageSize = 4 * 1048576;

using testing::WaitFor;

TDeviceSources ImageSources(const std::string& image) {
    return testing::OneTestDisk(image, kImageSize);
}

class WindowReport : public testing::MainWindowTest {
  protected:
    // Without /SURE the destructive-data question comes first.
    void Open(const std::string& report) {
        // The image is filled with 0xAA before the window opens, so a test can tell later whether
        // a run has written to it.
        testing::CreateFile(image, kImageSize, 0xAA);
        // The switches are kept in a member because the report must repeat them exactly, and a
        // test compares the two.
        arguments = {"/ACCESS=2", "/ACTION=1", "/REPORT=" + report};
        OpenWindow(arguments, ImageSources(image));
        // The question comes only when Start is pressed, so setting the answer after the window
        // has opened is early enough.
        script->defaultAnswer = QMessageBox::Yes;
    }

    // A click on a disabled button does nothing, so the state is asserted first; otherwise the
    // test would fail only later, at a timeout. A failed assertion leaves this helper, not the
    // calling test.
    void ClickStart() {
        auto* start = Find<QAbstractButton>("btnStart");
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(start->isEnabled());
        start->click();
    }

    // Empty blocks are skipped because a QTextDocument without text still holds one block. An
    // empty result thus means that nothing was logged.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        const QTextDocument* document = form->findChild<QTextEdit*>("reLog")->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            if (!block.text().isEmpty())
                texts.push_back(block.text().toStdString());
        return texts;
    }

    // The directory must stay declared before the image path, which is initialised from it.
    testing::TempDir dir;
    const std::string image = dir.File("disk.img");
    std::vector<std::string> arguments;
};

TEST_F(WindowReport, EachRunLeavesItsReport) {
    const std::string report = dir.File("run.json");
    Open(report);
    ClickStart();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1; }));
    const std::string source = DROVASK_SOURCE_DIR;
    // The validator script's exit status decides: 0 means that the report matches the schema.
    EXPECT_EQ(testing::RunCommand("python3 " + source + "/tests/report/validate_report.py " +
                                  source + "/docs/report.schema.json " + report),
              0);
    std::ifstream in(report);
    ASSERT_TRUE(in) << "no report";
    const json document = json::parse(in);
    EXPECT_EQ(document["target"]["path"], image);
    EXPECT_EQ(document["target"]["kind"], "image-file");
    EXPECT_EQ(document["target"]["size"], kImageSize);
    EXPECT_EQ(document["options"]["action"], "write-test");
    EXPECT_EQ(std::vector<std::string>(document["options"]["switches"]), arguments);
    ASSERT_EQ(document["passes"].size(), 1u);
    // Each of the two patterns covers the whole image, so 2 * 4194304 = 8388608 bytes are
    // expected.
    EXPECT_EQ(document["passes"][0]["bytesWritten"], 2 * kImageSize) << "two patterns";
    // A single run in the map means that the whole image ended in one state, with no block left
    // out.
    EXPECT_EQ(document["driveMap"]["runs"].size(), 1u);
    EXPECT_EQ(document["driveMap"]["runs"][0]["state"], "verified");
    EXPECT_EQ(document["result"]["status"], "ok");
    EXPECT_EQ(document["result"]["exitStatus"], 0);
    ASSERT_EQ(document["questions"].size(), 1u) << "the question before the run";
    EXPECT_EQ(document["questions"][0]["caption"], "Warning!");
    EXPECT_EQ(document["questions"][0]["answer"], "yes");

    // The next run's report takes the place of this one: a read test, which asks nothing.
    form->findChild<QRadioButton*>("rbReadTest")->click();
    ClickStart();
    // The counter goes on from the first run, so the second one brings it to 2.
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 2; }));
    // A new stream reads the file from its start, since the first one has already been read to the
    // end.
    std::ifstream again(report);
    const json second = json::parse(again);
    EXPECT_EQ(second["options"]["action"], "read-test");
    EXPECT_TRUE(second["questions"].empty()) << second["questions"];
    ASSERT_EQ(second["passes"].size(), 1u);
    EXPECT_EQ(second["passes"][0]["bytesWritten"], 0);
}

// A loop device that /START names by its node, the lists read from the kernel (/NOWMI):
// the report names its connection as the device list does.
TEST_F(WindowReport, NamesTheBusOfALoopDeviceThatStartNames) {
    DROVASK_REQUIRE_DEVICES();
    testing::CreateFile(image, kImageSize, 0, true);
    testing::LoopDevice loop(image);
    ASSERT_TRUE(loop.Attached());
    const std::string report = dir.File("loop.json");
    // /START begins the run by itself, so this test never presses the button and waits straight
    // for the end.
    OpenWindow({"/ALL", "/NOWMI", "/ACCESS=2", "/ACTION=0", "/START=" + loop.Device(),
                "/REPORT=" + report},
               SystemDeviceSources());
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1; }));
    EXPECT_TRUE(script->shown.empty()) << "a read test asks nothing";
    std::ifstream in(report);
    ASSERT_TRUE(in) << "no report";
    const json target = json::parse(in)["target"];
    EXPECT_EQ(target["path"], loop.Device());
    EXPECT_EQ(target["kind"], "disk");
    EXPECT_EQ(target["bus"], "LOOP");
    // The vendor key must hold JSON null here; an empty string would fail the check.
    EXPECT_TRUE(target["vendor"].is_null()) << target["vendor"];
}

TEST_F(WindowReport, AReportThatCannotBeWrittenIsSaidAndNothingRuns) {
    // The directory "missing" is never created, so the report's file cannot be created either.
    Open(dir.File("missing/run.json"));
    ClickStart();
    // Pending events are handled first, so that a run queued by the click would have a chance to
    // show itself.
    testing::HandlePostedEvents();
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(runsFinished, 0);
    // Comparing the whole list also proves that nothing else was logged.
    EXPECT_EQ(LogTexts(),
              std::vector<std::string>{"The report cannot be written in " + dir.File("missing") +
                                       ": No such file or directory"});
    const QTextBlock line = form->findChild<QTextEdit*>("reLog")->document()->begin();
    // The colour is read from the first fragment of the line, because character formats belong to
    // fragments, not to the block.
    EXPECT_EQ(line.begin().fragment().charFormat().foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(form->findChild<QTabWidget*>("pcMain")->currentWidget()->objectName(), "tsLog");
    EXPECT_TRUE(script->shown.empty()) << "no question before a run that cannot start";
    // Every byte still has the value that Open wrote, so the refused start left the target alone.
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\xAA'));
}

}  // namespace
}  // namespace drovask
