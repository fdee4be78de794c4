// The window's log as a file: "Save log..." in the log's context menu writes every line
// of the run with its time (also those the view no longer holds), a save that fails says why, and
// /LOG appends a run's lines as they come or keeps the run from starting when the file cannot be
// written.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui/message_box_script.h"
#include "tests/gui/modal_script.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::MessageBoxScript;
using testing::ModalScript;

constexpr int64_t kImageSize = 4 * 1048576;

using testing::WaitFor;

TDeviceSources OneDisk(const std::string& image) {
    return testing::OneTestDisk(image, kImageSize);
}

// Types the whole path into the file dialog's name field and presses its button.
void TypeFileName(QFileDialog& dialog, const std::string& path) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    static_cast<QDialog&>(dialog).accept();
}

// The lines of a log file, each split into its time and its text; every line must
// start with a local time and end with a line feed.
struct TimedLine {
    std::string time;
    std::string text;
};

std::vector<TimedLine> ReadLogFile(const std::string& path) {
    const std::string content = testing::ReadWholeFile(path);
    EXPECT_TRUE(content.empty() || content.back() == '\n') << content;
    const std::regex timed(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(?: (.*))?)");
    std::vector<TimedLine> lines;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = std::min(content.find('\n', start), content.size());
        const std::string line = content.substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, timed)) << line;
        lines.push_back({match[1], match[2]});
        start = end + 1;
    }
    return lines;
}

// "2026-12-22 10:31:05" as seconds of local time.
long long SecondsOf(const std::string& time) {
    std::tm local{};
    std::istringstream(time) >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
    local.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&local));
}

std::vector<std::string> Texts(const std::vector<TimedLine>& lines) {
    std::vector<std::string> texts;
    for (const TimedLine& line : lines)
        texts.push_back(line.text);
    return texts;
}

class LogFileWindowTest : public testing::MainWindowTest {
  protected:
    void SetUp() override { testing::CreateFile(image, kImageSize, 0, true); }

    void Open(std::vector<std::string> switches) {
        dialogs = std::make_unique<ModalScript>();
        OpenWindow(std::move(switches), OneDisk(image));
        log = Find<QTextEdit>("reLog");
        ASSERT_NE(log, nullptr);
    }

    // A read test of the image through "Start!" (it asks nothing), to its end.
    void Run() {
        const int before = runsFinished;
        auto* start = form->findChild<QPushButton*>(QStringLiteral("btnStart"));
        ASSERT_TRUE(start->isEnabled());
        start->click();
        ASSERT_TRUE(WaitFor([&] { return runsFinished > before; }));
    }

    std::vector<std::string> WindowLog() const {
        std::vector<std::string> lines;
        for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
            lines.push_back(block.text().toStdString());
        return lines;
    }

    // Opens the log's context menu as a right click does and chooses "Save log..."
    // in it; the file dialog then gets path. The menu's entries are returned.
    QStringList SaveThroughTheMenu(const std::string& path) {
        QStringList entries;
        dialogs->Then<QFileDialog>([path](QFileDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "sdLog");
            EXPECT_EQ(dialog.windowTitle(), "Save log");
            TypeFileName(dialog, path);
        });
        QTimer::singleShot(0, [&entries] {
            // The menu runs its own loop: it is chosen from once it is up.
            auto* poll = new QTimer;
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, [poll, &entries] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu || !menu->isVisible())
                    return;
                poll->stop();
                poll->deleteLater();
                QAction* save = nullptr;
                for (QAction* action : menu->actions()) {
                    entries << action->text();
                    if (action->text() == "Save log...")
                        save = action;
                }
                if (!save) {
                    menu->close();
                    return;
                }
                menu->setActiveAction(save);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            poll->start();
        });
        const QPoint inside(10, 10);
        QContextMenuEvent click(QContextMenuEvent::Mouse, inside,
                                log->viewport()->mapToGlobal(inside));
        QApplication::sendEvent(log->viewport(), &click);
        EXPECT_TRUE(WaitFor([&] { return dialogs->Done(); }, 10000)) << "no file dialog came";
        return entries;
    }

    testing::TempDir dir;
    std::string image = dir.File("disk.img");
    std::unique_ptr<ModalScript> dialogs;
    QTextEdit* log = nullptr;
};

TEST_F(LogFileWindowTest, SaveLogWritesEveryLineWithItsTimeInPlaceOfAnOlderFile) {
    Open({"/ACCESS=2", "/ACTION=0"});
    Run();
    const std::vector<std::string> shown = WindowLog();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_TRUE(shown.front().starts_with("Read stability test (one full pass) of " + image))
        << shown.front();
    const std::string saved = dir.File("saved.log");
    { std::ofstream(saved) << std::string(100000, 'o'); }
    script->answers = {QMessageBox::Yes};  // the dialog's own "replace it?" question

    const QStringList entries = SaveThroughTheMenu(saved);
    EXPECT_TRUE(entries.contains("Save log...")) << entries.join('|').toStdString();
    EXPECT_FALSE(entries.filter("Select All").isEmpty())
        << "the text edit's own entries stay: " << entries.join('|').toStdString();

    const std::vector<TimedLine> lines = ReadLogFile(saved);
    EXPECT_EQ(Texts(lines), shown);
    // The first line was shown as the run began, at the time it names (the window takes
    // the time as the line arrives: a moment later, which may be the next second).
    ASSERT_FALSE(lines.empty());
    const std::string& first = lines.front().text;
    const std::size_t started = first.rfind("started ");
    ASSERT_NE(started, std::string::npos) << first;
    const long long late = SecondsOf(lines.front().time) - SecondsOf(first.substr(started + 8, 19));
    EXPECT_TRUE(late >= 0 && late <= 2) << lines.front().time << ": " << first;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path().filename() == "disk.img" || entry.path().filename() == "saved.log")
            << "left beside the log: " << entry.path();
}

// The view keeps its last 64 KB while "Scroll log" is on; the saved log holds the whole
// run from its first line, under the name the dialog suggests, with .log added.
TEST_F(LogFileWindowTest, SaveLogSavesTheWholeRunWhateverTheViewKeeps) {
    std::filesystem::resize_file(image, 65536);  // short passes: many pass lines soon
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=1"});
    form->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    const std::string first = "Read stability test (until stopped) of " + image;
    ASSERT_TRUE(WaitFor([&] { return WindowLog().front().starts_with(first); }));
    ASSERT_TRUE(WaitFor([&] { return !WindowLog().front().starts_with(first); }))
        << "the view never dropped the run's first line";
    form->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1; }));
    const std::vector<std::string> shown = WindowLog();

    QString suggested;
    dialogs->Then<QFileDialog>([&](QFileDialog& dialog) {
        suggested = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        TypeFileName(dialog, dir.File("whole"));
    });
    form->findChild<QAction*>(QStringLiteral("acSaveLog"))->trigger();
    ASSERT_TRUE(dialogs->Done());
    EXPECT_TRUE(std::regex_match(suggested.toStdString(),
                                 std::regex(R"(drovask-disk\.img-\d{4}-\d\d-\d\d-\d{4}\.log)")))
        << suggested.toStdString();

    const std::vector<std::string> saved = Texts(ReadLogFile(dir.File("whole.log")));
    ASSERT_GT(saved.size(), shown.size());
    EXPECT_TRUE(saved.front().starts_with(first)) << saved.front();
    EXPECT_EQ(std::vector<std::string>(saved.end() - static_cast<std::ptrdiff_t>(shown.size()),
                                       saved.end()),
              shown);
    EXPECT_EQ(saved.back().substr(0, 8), "Elapsed ");
}

TEST_F(LogFileWindowTest, ASaveThatFailsShowsTheSystemsReasonAndWritesNothing) {
    Open({"/ACCESS=2", "/ACTION=0"});
    Run();
    const std::string saved = dir.File("missing/saved.log");
    dialogs->Then<QFileDialog>([saved](QFileDialog& dialog) { TypeFileName(dialog, saved); });
    auto* save = form->findChild<QAction*>(QStringLiteral("acSaveLog"));
    ASSERT_NE(save, nullptr);
    save->trigger();
    ASSERT_TRUE(dialogs->Done());
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Error");
    EXPECT_EQ(script->shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script->shown[0].text.toStdString(),
              "Cannot save the log to \"" + saved + "\": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST_F(LogFileWindowTest, ASymbolicLinkAsTheSavedLogIsRefusedAndLeftAsItWas) {
    Open({"/ACCESS=2", "/ACTION=0"});
    Run();
    const std::string target = dir.File("target.log"), link = dir.File("link.log");
    { std::ofstream(target) << "old\n"; }
    std::filesystem::create_symlink(target, link);
    script->answers = {QMessageBox::Yes};  // the dialog's own "replace it?" question

    SaveThroughTheMenu(link);
    ASSERT_FALSE(script->shown.empty());
    EXPECT_EQ(script->shown.back().caption, "Error");
    EXPECT_EQ(script->shown.back().icon, QMessageBox::Critical);
    EXPECT_EQ(script->shown.back().text.toStdString(),
              "Cannot save the log to \"" + link +
                  "\": it is a symbolic link: it is not replaced. Name the file itself.");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(testing::ReadWholeFile(target), "old\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path().filename() == "disk.img" || entry.path() == target ||
                    entry.path() == link)
            << "left beside the log: " << entry.path();
}

TEST_F(LogFileWindowTest, TheLogSwitchAppendsEveryRunsLinesAsTheLogShowsThem) {
    const std::string path = dir.File("run.log");
    Open({"/ACCESS=2", "/ACTION=0", "/LOG=" + path});
    Run();
    const std::vector<std::string> first = WindowLog();
    EXPECT_EQ(Texts(ReadLogFile(path)), first);
    Run();  // the window's log starts again, the file goes on
    std::vector<std::string> both = first;
    for (const std::string& line : WindowLog())
        both.push_back(line);
    EXPECT_EQ(Texts(ReadLogFile(path)), both);
}

TEST_F(LogFileWindowTest, ALogFileThatCannotBeWrittenKeepsTheRunFromStarting) {
    const std::string path = dir.File("missing/run.log");
    // A write test: it would ask before it destroys the image, but it does not get so far.
    Open({"/ACCESS=2", "/ACTION=1", "/LOG=" + path});
    form->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    ASSERT_TRUE(WaitFor([&] { return !WindowLog().front().empty(); }, 10000));
    testing::HandlePostedEvents();
    EXPECT_EQ(WindowLog(), std::vector<std::string>{"Cannot write the log file " + path +
                                                    ": No such file or directory"});
    EXPECT_EQ(log->document()->firstBlock().begin().fragment().charFormat().foreground().color(),
              QColor(255, 0, 0));
    EXPECT_EQ(form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->currentWidget()->objectName(),
              "tsLog");
    EXPECT_TRUE(script->shown.empty())
        << "a question came: " << script->shown[0].text.toStdString();
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(runsFinished, 0);
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// "No" to the question before a write test: the run does not start, and the log file that
// was made for it is gone again; the folder holds what it held before.
TEST_F(LogFileWindowTest, NoToTheQuestionLeavesNoLogFileBehind) {
    const std::string path = dir.File("run.log");
    Open({"/ACCESS=2", "/ACTION=1", "/LOG=" + path});
    script->answers = {QMessageBox::No};
    form->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    ASSERT_TRUE(WaitFor([&] { return !script->shown.empty(); }, 10000));
    testing::HandlePostedEvents();
    EXPECT_NE(script->shown[0].text.toStdString().find("will be DESTROYED"), std::string::npos);
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(runsFinished, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
}

}  // namespace
}  // namespace drovask
