// The main window as the user sees it: option rules on the widgets, whole runs on a
// loop device started with "Start!" or from the command line, stopping, closing.
#include "app/main_form.h"

#include "app/gui_run_view.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivemap/drive_map.h"
#include "drivemap/drive_map_widget.h"
#include "images/map_file.h"
#include "images/zim_format.h"
#include "run/drive_map_setup.h"
#include "run/run_options.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui/message_box_script.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "text/translate.h"

namespace drovask {
namespace {

using testing::MessageBoxScript;
using testing::ShownBox;

}  // namespace
}  // namespace drovask

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace drovask {
namespace {

// 16777216 bytes, or 32768 sectors of 512. The window writes this size as "16.00 MB", so its
// megabyte is 1048576 bytes, and the texts expected below change with this number.
constexpr int64_t kDiskSize = 16LL * 1024 * 1024;

using testing::HandlePostedEvents;
using testing::WaitFor;

// One line of the log view as the tests compare it. Two lines are equal when both text and colour
// match, and two invalid colours count as equal, which is how an uncoloured blank line is
// expected.
struct LogLine {
    QString text;
    QColor color;  // invalid: the view's default colour
    bool operator==(const LogLine&) const = default;
};

// Used by the test library when a comparison fails: the text in quotes, then the colour as
// #rrggbb, or "default" where no colour was set.
std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << '"' << line.text.toStdString() << "\" "
               << (line.color.isValid() ? line.color.name().toStdString() : "default");
}

// Volumes and disks as the lists are filled from: fixed entries instead of the system's.
TDeviceSources Sources(std::vector<TVolumeRecord> volumes, std::vector<TDiskRecord> disks) {
    TDeviceSources sources;
    // The lists are captured by value because the window calls these functions after Sources() has
    // returned, and again at each refresh.
    sources.volumes = [volumes] { return volumes; };
    // The optional holds a list even when that list is empty, so a test with no disks reports
    // "none found" and not a missing answer.
    sources.serviceDisks = [disks]() -> std::optional<std::vector<TDiskRecord>> { return disks; };
    sources.probedDisks = [] { return std::vector<TProbedDisk>{}; };
    return sources;
}

// A removable USB disk with a fixed caption and no hardware key. The size is taken as given and is
// not checked against the device, so a test can list a path that does not exist.
TDiskRecord Disk(const std::string& device, int64_t size) {
    TDiskRecord disk;
    disk.device = device;
    disk.caption = "Test disk";
    disk.interfaceType = "USB";
    disk.size = size;
    disk.kind = TDiskKind::Removable;
    return disk;
}

// The volume is marked readable and removable and carries a file system, but no size. The mount
// point need not exist as long as the test only looks at the list.
TVolumeRecord Volume(const std::string& device, const std::string& mountPoint) {
    TVolumeRecord volume;
    volume.device = device;
    volume.mountPoint = mountPoint;
    volume.removable = true;
    volume.readable = true;
    volume.fileSystem = "ext4";
    return volume;
}

// Answers the next file dialog as a user would: picks the filter (and a compression
// level, when given, in the save dialog's level choice), types the name, and presses
// the dialog's button.
void AnswerFileDialog(const QString& filter, const QString& path, int level = 0) {
    // The dialog is modal and runs its own event loop inside the click that opens it, so the test
    // cannot act after that click. This timer fires within that loop instead. Call this before the
    // click; the arguments are captured by value because the function returns long before the
    // dialog appears.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, filter, path, level] {
        // Until a file dialog is the active modal window and visible, the slot returns and the
        // timer tries again 10 ms later.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the dialog is touched, because accept() may open a further box with an
        // event loop of its own, in which a running timer would fire again. deleteLater() is used
        // since the timer is still inside its own signal here.
        poll->stop();
        poll->deleteLater();
        const QFileInfo file(path);
        // The directory is set apart from the name, so that the line edit below receives the bare
        // file name, as a user would type it.
        dialog->setDirectory(file.absolutePath());
        dialog->selectNameFilter(filter);
        if (level != 0) {
            // The choice is found by its item data, which holds the level itself, and not by its
            // row. A level of 0 skips this block and leaves whatever the dialog preselected.
            auto* levels = dialog->findChild<QComboBox*>(QStringLiteral("cbZimLevel"));
            ASSERT_NE(levels, nullptr);
            ASSERT_TRUE(levels->isVisible()) << "the level choice is not shown in the dialog";
            levels->setCurrentIndex(levels->findData(level));
        }
        // "fileNameEdit" is the object name inside Qt's own file dialog. A native platform dialog
        // has no such child, so the tests depend on the Qt one being used.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(file.fileName());
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still reaches the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // the dialog's own checks run
    });
    poll->start();
}

// Both strings must equal the filters the dialog offers letter for letter, since
// selectNameFilter() picks an entry by its text.
const QString kRawFilter = QStringLiteral("Images (*.img)");
const QString kCompressedFilter = QStringLiteral("Compressed images (*.zim)");

std::string Pattern(int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Each sector starts at a different value, so a sector that lands in the wrong place shows.
    // Byte 0 is 0; byte 512 is (1 * 7 + 512) % 251 = 17; byte 1024 is 34. As 251 is prime, the
    // starting values repeat only after 251 sectors.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i / 512 * 7 + i) % 251);
    return bytes;
}

// A compressed image of bytes: the header and one zlib stream.
void WriteCompressedImage(const std::string& path, const std::string& bytes) {
    // The header is given the size of the uncompressed bytes, not that of the stream that follows
    // it.
    const auto header = EncodeZimHeader(static_cast<int64_t>(bytes.size()));
    // length goes in as the room available, the worst case for this input, and compress2() sets it
    // to the bytes it really produced.
    uLongf length = compressBound(bytes.size());
    std::string stream(length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6),
              Z_OK);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    // Writes length bytes and not the whole buffer, whose tail beyond the stream is unused room.
    out.write(stream.data(), static_cast<std::streamsize>(length));
}

// Truncates and rewrites the file under the same name without replacing it, so a loop device
// already attached to it keeps the same backing file.
void WriteRawFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fixture for tests that need the window but no real device. The base class holds the window, the
// scripted answers and the count of finished runs; this class adds reading the log and checking
// the two states a window can be in.
class MainFormTest : public testing::MainWindowTest {
  protected:
    // Several tests call this once per table row and then wait with WaitForRun(0) or look at
    // script->shown[0]. They rely on each call starting with a fresh script and with runsFinished
    // back at 0.
    void Open(std::vector<std::string> arguments, TDeviceSources sources) {
        OpenWindow(std::move(arguments), std::move(sources));
    }

    QString LabelText(const char* name) const { return Find<QLabel>(name)->text(); }

    // Reads the log back one text block at a time. An empty view still yields one line with empty
    // text, because a QTextDocument is made of at least one block.
    std::vector<LogLine> Log() const {
        std::vector<LogLine> lines;
        const QTextDocument* document = Find<QTextEdit>("reLog")->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // The colour is read from the first piece of text in the block. A blank line has no
            // such piece, so the block's own format stands in for it.
            QTextCharFormat format = block.charFormat();
            if (auto it = block.begin(); !it.atEnd())
                format = it.fragment().charFormat();
            // Whether a colour was set has to be asked for explicitly: the brush of a format
            // without one also reports black, which could not be told from a line logged in black.
            lines.push_back({block.text(), format.hasProperty(QTextFormat::ForegroundBrush)
                                               ? format.foreground().color()
                                               : QColor()});
        }
        return lines;
    }

    // The log without the run's first line (action, target, start time) and, for a run
    // that opened its target, the line after the closing line (time and speeds); both
    // must be there.
    std::vector<LogLine> RunLog(bool opened = true) const {
        // Strips the parts that differ between runs, the start time and the speeds, so that the
        // rest can be compared with fixed text. For a run with three result lines the log has
        // five, and the middle three are returned.
        std::vector<LogLine> lines = Log();
        // A missing line is recorded as a failure and the lines are returned as they are, so the
        // caller's own comparison then shows what the log really held.
        if (lines.empty() || !lines.front().text.contains(", started ")) {
            ADD_FAILURE() << "no run start line: "
                          << (lines.empty() ? "" : lines.front().text.toStdString());
            return lines;
        }
        lines.erase(lines.begin());
        // A run refused or failed before its target was open logs no time and speeds. Callers pass
        // false for it, and the last line is then kept as part of the result.
        if (!opened)
            return lines;
        if (lines.empty() || !lines.back().text.startsWith("Elapsed ")) {
            ADD_FAILURE() << "no time and speed line: "
                          << (lines.empty() ? "" : lines.back().text.toStdString());
            return lines;
        }
        lines.pop_back();
        return lines;
    }

    // The state before a run and after one, however it ended. "Start!" is enabled only while the
    // current list offers a target, so this fits tests that have listed one.
    void ExpectIdle() const {
        EXPECT_FALSE(form->Running());
        EXPECT_TRUE(Find("Panel5")->isEnabled());
        EXPECT_TRUE(Find("btnStart")->isEnabled());
        EXPECT_FALSE(Find("btnStop")->isEnabled());
        EXPECT_FALSE(Find<QTimer>("tmrTimer")->isActive());
        EXPECT_EQ(Find<QProgressBar>("pbMain")->value(), 0);
        EXPECT_EQ(LabelText("lblStage"), "Ready");
    }

    // The counterpart of ExpectIdle() for a run under way: the options are locked as one panel,
    // and the two buttons have changed places.
    void ExpectRunning() const {
        EXPECT_TRUE(form->Running());
        EXPECT_FALSE(Find("Panel5")->isEnabled());
        EXPECT_FALSE(Find("btnStart")->isEnabled());
        EXPECT_TRUE(Find("btnStop")->isEnabled());
        EXPECT_TRUE(Find<QTimer>("tmrTimer")->isActive());
    }

    // Waits until more runs have ended than the caller had counted, and returns false when the
    // time is up. A question answered with No does not raise the count, so a test may decline
    // first and still wait with 0 for the run that follows.
    bool WaitForRun(int finishedBefore) {
        return WaitFor([&] { return runsFinished > finishedBefore; });
    }
};

// ---- Option rules on the widgets ---------------------------------------------------

struct RuleCase {
    const char* title;
    // Clicked in this order on a new window. The order is part of the case: "rbErase" can be
    // chosen only after "rbLogical" has enabled it.
    std::vector<const char*> clicks;
    // Names what the case is about, not the whole state. A widget in neither this list nor the
    // next is not checked.
    std::vector<const char*> enabled;
    std::vector<const char*> disabled;
    // These are looked up as radio buttons, so a check box or a label cannot be listed here.
    std::vector<const char*> checked;
};

// Each row clicks its way to a state and compares it. In "temporary file while full erase is
// selected", going back to the temporary file disables the chosen erase, so the choice must move
// to "rbWriteTest"; a disabled action may not stay selected.
TEST_F(MainFormTest, OptionRulesOnTheWidgets) {
    const RuleCase cases[] = {
        {"design state",
         {},
         {"rbTempFile", "rbLogical", "rbPhysical", "rbWriteTest", "rbSmallPattern", "rbOnePass",
          "rbContinous", "lblCapReadSpeed", "lblWriteSpeed", "lblElapsed", "btnStart"},
         {"rbReadTest", "rbPartEdit", "rbSave", "rbLoad", "rbErase", "lblCapPattern", "cbPattern",
          "seCycles", "lblCapCycles", "btnStop", "rbCapProbe", "rbCapFullTest", "cbCapDestructive"},
         {"rbTempFile", "rbWriteTest", "rbSmallPattern", "rbOnePass"}},
        {"logical drive after the temporary file",
         {"rbLogical"},
         {"rbReadTest", "rbSave", "rbLoad", "rbErase"},
         {"rbPartEdit", "rbSmallPattern", "rbDelayedWrite"},
         {"rbLogical", "rbReadTest"}},
        {"temporary file while full erase is selected",
         {"rbLogical", "rbErase", "rbTempFile"},
         {"rbWriteTest", "rbSmallPattern"},
         {"rbErase", "rbSave", "rbReadTest"},
         {"rbTempFile", "rbWriteTest"}},
        {"write pattern",
         {"rbDelayedWrite"},
         {"cbPattern", "lblCapPattern", "lblCapWriteSpeed"},
         {"rbOnePass", "rbContinous", "rbManual", "rbTillError", "lblCapCompletedCycles",
          "lblCompletedCycles", "lblCapReadSpeed", "lblReadSpeed"},
         {"rbDelayedWrite"}},
        {"verify pattern",
         {"rbDelayedVerify"},
         {"cbPattern", "rbOnePass", "rbTillError", "lblCapReadSpeed"},
         {"lblCapWriteSpeed", "lblWriteSpeed"},
         {"rbDelayedVerify"}},
        {"full erase",
         {"rbLogical", "rbErase"},
         {"rbOnePass", "rbContinous", "lblCapWriteSpeed", "lblWriteSpeed"},
         {"lblCapReadSpeed", "lblReadSpeed", "rbSmallPattern", "cbPattern"},
         {"rbErase"}},
        {"save image",
         {"rbLogical", "rbSave"},
         {"lblCapReadSpeed", "lblReadSpeed"},
         {"rbOnePass", "rbManual", "lblCapWriteSpeed", "lblWriteSpeed"},
         {"rbSave"}},
        {"low level initialization",
         {"rbPhysical", "rbPartEdit"},
         {},
         {"rbOnePass", "rbContinous", "lblCapReadSpeed", "lblCapWriteSpeed", "lblCapElapsed",
          "lblElapsed", "lblCapRemain", "lblRemain", "lblCapCompletedCycles"},
         {"rbPartEdit"}},
        {"capacity check on a device",
         {"rbPhysical", "rbCapacity"},
         {"rbCapProbe", "rbCapFullTest", "cbCapDestructive", "lblCapReadSpeed", "lblCapWriteSpeed",
          "lblElapsed"},
         {"rbSmallPattern", "rbOnePass", "rbContinous", "lblCapCompletedCycles"},
         {"rbCapacity", "rbCapProbe"}},
        {"capacity check on the temporary file: the full test only",
         {"rbCapacity"},
         {"rbCapFullTest"},
         {"rbCapProbe", "cbCapDestructive", "rbSmallPattern"},
         {"rbCapacity", "rbCapFullTest"}},
        {"capacity full test chosen on a device",
         {"rbLogical", "rbCapacity", "rbCapFullTest"},
         {"rbCapProbe"},
         {"cbCapDestructive"},
         {"rbCapFullTest"}},
        {"cycles only while manual is selected and enabled",
         {"rbManual"},
         {"seCycles", "lblCapCycles"},
         {},
         {"rbManual"}},
        {"save image with manual selected",
         {"rbLogical", "rbManual", "rbSave"},
         {},
         {"seCycles", "lblCapCycles", "rbManual"},
         {"rbManual", "rbSave"}},
        {"start follows the list of the access type",
         {"rbPhysical"},
         {"rbPartEdit"},
         {"btnStart"},
         {"rbPhysical", "rbReadTest"}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.title);
        // One volume, no disks: "Start!" has a drive but no device.
        Open({}, Sources({Volume("/dev/sdz1", "/media/stick")}, {}));
        // Done one by one before anything is compared, since each click can enable the next one's
        // target or move another group's choice.
        for (const char* name : c.clicks)
            Click(name);
        for (const char* name : c.enabled)
            EXPECT_TRUE(Find(name)->isEnabled()) << name;
        // isEnabled() is also false when a parent widget is disabled, so this holds whether the
        // rule switches off the widget itself or the group around it.
        for (const char* name : c.disabled)
            EXPECT_FALSE(Find(name)->isEnabled()) << name;
        for (const char* name : c.checked)
            EXPECT_TRUE(Find<QRadioButton>(name)->isChecked()) << name;
    }
}

// The temporary file starts on the drive page, and choosing physical access must bring up the
// device page with its first disk already selected, or "Start!" would stay disabled.
TEST_F(MainFormTest, ListPageFollowsTheAccessType) {
    Open({}, Sources({Volume("/dev/sdz1", "/media/stick")}, {Disk("/dev/sdz", kDiskSize)}));
    auto* pages = Find<QStackedWidget>("pcDeviceSelect");
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsDrive");
    EXPECT_EQ(Find<QComboBox>("cbDrive")->count(), 1);
    Click("rbPhysical");
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsDevice");
    EXPECT_TRUE(Find<QComboBox>("cbDevice")->currentText().startsWith("/dev/sdz"));
    EXPECT_TRUE(Find("btnStart")->isEnabled());
}

TEST_F(MainFormTest, CommandLineSetsTheWidgets) {
    // Each switch is paired with one check below. 20000 passes are more than the spin box takes
    // and end up as 9999, the pattern "aa" is shown in capitals, and the pattern is set although
    // the chosen action, a full erase, does not use it.
    Open({"/ACCESS=1", "/ACTION=5", "/TESTLEN=2", "/TESTCOUNT=20000", "/DELAYED=aa", "/NOSCROLL"},
         Sources({Volume("/dev/sdz1", "/media/stick")}, {}));
    EXPECT_TRUE(Find<QRadioButton>("rbLogical")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rbErase")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rbManual")->isChecked());
    EXPECT_TRUE(Find("seCycles")->isEnabled());
    EXPECT_EQ(Find<QSpinBox>("seCycles")->value(), 9999);
    EXPECT_EQ(Find<QComboBox>("cbPattern")->currentText(), "AA");
    EXPECT_FALSE(Find<QCheckBox>("cbScrollLog")->isChecked());
}

// The probe's keep-data check box: off (the data kept) unless /DESTRUCTIVE is given, and
// enabled only while the probe is the capacity check's variant.
TEST_F(MainFormTest, DestructiveSetsTheProbesKeepDataCheckBox) {
    // Both rounds end with the same clicks, so the last check proves that the box comes back as
    // the switch had set it and not merely as on or off.
    for (const bool destructive : {false, true}) {
        SCOPED_TRACE(destructive ? "/DESTRUCTIVE" : "no /DESTRUCTIVE");
        std::vector<std::string> arguments{"/ACCESS=2", "/ACTION=6"};
        if (destructive)
            arguments.push_back("/DESTRUCTIVE");
        Open(arguments, Sources({}, {Disk("/dev/sdz", kDiskSize)}));
        auto* box = Find<QCheckBox>("cbCapDestructive");
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->isChecked(), destructive);
        EXPECT_EQ(box->text(), "Do not keep the data (faster)");
        EXPECT_TRUE(box->toolTip().startsWith("The probe overwrites the blocks it tests"));
        // The check box widens the action list; the test length's captions stay whole.
        for (const char* name : {"cbCapDestructive", "rbTillError", "rbManual", "rbOnePass"})
            EXPECT_GE(Find(name)->width(), Find(name)->sizeHint().width()) << name;
        // The full test disables the box but must leave its tick alone, as going back to the probe
        // brings the earlier choice into use again.
        Click("rbCapFullTest");
        EXPECT_FALSE(box->isEnabled()) << "the full test always destroys";
        Click("rbCapProbe");
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->isChecked(), destructive) << "the choice outlived the full test";
    }
}

TEST_F(MainFormTest, StartOfAMissingDriveShowsTheErrorBox) {
    // Created ahead of the window, and the window is built here without Open(), because the box
    // appears inside the constructor and would otherwise wait for an answer that nobody gives.
    script = std::make_unique<MessageBoxScript>();
    // The box comes up while the window is being created.
    TfMain window(TSwitches({"/START=/media/none"}), Sources({}, {}));
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Error");
    EXPECT_EQ(script->shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script->shown[0].text, "Drive \"/media/none\" not found!");
    EXPECT_FALSE(window.Running());
}

// ---- Runs ----------------------------------------------------------------------

class MainFormRunTest : public MainFormTest {
  protected:
    // The backing file must exist at its full size before the loop device is attached, since the
    // device takes its size from the file. Each test gets a new disk this way.
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        testing::CreateFile(dir.File("disk.img"), kDiskSize, 0, true);
        loop = std::make_unique<testing::LoopDevice>(dir.File("disk.img"));
    }

    // Lists the loop device as the sole disk and no volumes, so physical access has exactly one
    // target, which is chosen without any clicks.
    TDeviceSources LoopSources() const { return Sources({}, {Disk(loop->Device(), kDiskSize)}); }

    // Declared before the loop device and therefore destroyed after it, so the directory with the
    // backing file outlives the device attached to it.
    testing::TempDir dir;
    std::unique_ptr<testing::LoopDevice> loop;
};

// Follows one write and read test from the question to the finished display: the box, the log, the
// labels, the map's data, a pixel of the map, and the idle state. Tests further down check single
// parts and rely on this order of events.
TEST_F(MainFormRunTest, WholeRunThroughTheWindow) {
    Open({"/ACCESS=2", "/ACTION=1"}, LoopSources());
    // Set after the window is open and before the click, because the question comes up as a result
    // of the click and takes its answer from this list.
    script->answers = {QMessageBox::Yes};
    ASSERT_TRUE(Find("btnStart")->isEnabled());
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));

    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Warning!");
    EXPECT_EQ(script->shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(script->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(script->shown[0].text.startsWith(
        "All data on the target device will be DESTROYED during this test!\n"));
    EXPECT_EQ(script->shown[0].defaultButton, QMessageBox::No);

    // The run names what it does, on what, and when it began.
    const QString start = Log().front().text;
    // The log names the backing file by its resolved path. The temporary directory may be reached
    // through a symbolic link, so the expected path is resolved in the same way.
    const QString backing =
        QString::fromStdString(std::filesystem::canonical(dir.File("disk.img")).string());
    // The fixed part is escaped, since the brackets and dots in it would otherwise act as pattern
    // signs. Only the start time is left open, and anchoring makes the pattern cover the whole
    // line.
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(
                               QRegularExpression::escape(
                                   "Write and read test (small pattern set, one full pass) of " +
                                   QString::fromStdString(loop->Device()) +
                                   " (16.00 MB, backing file " + backing + "), started ") +
                               R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.)"))
            .match(start)
            .hasMatch())
        << start.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^Elapsed \d\d:\d\d:\d\d, average read speed [0-9.,]+ MB/s, )"
                                   R"(average write speed [0-9.,]+ MB/s\.$)")
                    .match(Log().back().text)
                    .hasMatch())
        << Log().back().text.toStdString();

    // The blank line separates the passes from the closing line. It carries no colour of its own,
    // unlike the two black lines around it.
    const std::vector<LogLine> expected = {
        {"Pass #1 completed, 0 errors found.", QColor(0, 0, 0)},
        {"", QColor()},
        {"Test completed, total 0 errors found.", QColor(0, 0, 0)},
    };
    EXPECT_EQ(RunLog(), expected);
    EXPECT_EQ(LabelText("lblCompletedCycles"), "1");
    EXPECT_EQ(LabelText("lblErrorsFound"), "0");
    EXPECT_TRUE(LabelText("lblWriteSpeed").endsWith(" MB/s"));
    // After the run the labels keep the last speeds measured. A zero would mean they had been
    // reset along with the progress bar.
    EXPECT_NE(LabelText("lblWriteSpeed"), "0.00 MB/s");
    EXPECT_NE(LabelText("lblReadSpeed"), "0.00 MB/s");
    // The map of the whole disk in sectors, as the window sets it up, every block verified.
    TDriveMap model;
    ConfigureDriveMap(model);
    // 63 * 512 = 32256 bytes, the smallest step a block may stand for. It is set before the
    // maximum, and the resulting block size is then compared with the one the window worked out.
    model.SetMinUnitPerBlock(63 * 512);  // one track of the geometry a loop device gets
    model.SetMax(kDiskSize);
    // The map counts in bytes while the caption speaks of sectors, hence the division by 512.
    EXPECT_EQ(LabelText("lblBlockWeight"),
              QString("1 block = %1 sectors").arg(model.UnitsPerBlock() / 512));
    const TDriveMapSnapshot& map = form->DriveMap()->Snapshot();
    EXPECT_EQ(map.max, kDiskSize);
    EXPECT_EQ(map.unitsPerBlock, model.UnitsPerBlock());
    // Compared first, because a map with too few blocks, or none at all, would pass the loop below
    // without proving anything.
    ASSERT_EQ(map.colors.size(), model.Blocks().Count());
    for (TColor color : map.colors)
        ASSERT_EQ(color, Verified);
    // The middle of the first block on screen is green.
    const QImage image = form->DriveMap()->grab().toImage();
    // The map is 15 columns by 14 rows with one pixel between and around the blocks, centred in
    // the widget. For an image 300 pixels wide a block is (300 - 16) / 15 = 18, the left margin
    // (300 - 15 * 19) / 2 = 7, and the middle of the first block lies at 7 + 9 = 16.
    const int blockWidth = (image.width() - 16) / 15;
    const int blockHeight = (image.height() - 15) / 14;
    const int left = (image.width() - 15 * (blockWidth + 1)) / 2;
    const int top = (image.height() - 14 * (blockHeight + 1)) / 2;
    EXPECT_EQ(image.pixelColor(left + blockWidth / 2, top + blockHeight / 2), QColor(0, 128, 0));
    ExpectIdle();
    EXPECT_EQ(Find<QTabWidget>("pcMain")->currentWidget()->objectName(), "tsLog");
    EXPECT_TRUE(form->isVisible());
}

// The page "Speed" after a run: the series of the run, writing and reading over the whole
// disk, drawn in the map's colours of writing and reading, the slowest stretch in red.
TEST_F(MainFormRunTest, TheSpeedPageShowsTheSeriesOfTheFinishedRun) {
    Open({"/ACCESS=2", "/ACTION=1"}, LoopSources());
    auto* tabs = Find<QTabWidget>("pcMain");
    const int page = tabs->indexOf(Find("tsSpeed"));
    ASSERT_GE(page, 0);
    EXPECT_EQ(tabs->tabText(page), "Speed");
    // The series must be empty before the first run, or the points found later could not be
    // credited to that run.
    EXPECT_TRUE(form->SpeedGraph()->Series().points.empty());

    script->answers = {QMessageBox::Yes};
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));
    // Handles what the end of the run has left in the event queue, so that the graph is read after
    // its last update.
    QCoreApplication::processEvents();
    const std::vector<TSpeedPoint>& points = form->SpeedGraph()->Series().points;
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().from, 0);
    // Up to the end, but for the short last chunk, which moves at a small transfer's speed.
    EXPECT_LE(points.back().to, kDiskSize);
    // The last point may stop short of the disk's end by less than one chunk of 1048576 bytes;
    // anything more would mean a stretch of the disk is missing from the graph.
    EXPECT_GT(points.back().to, kDiskSize - 1048576);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_GT(points[i].writeMBps, 0) << i;
        EXPECT_GT(points[i].readMBps, 0) << i;
        if (i > 0) {
            // Each stretch begins where the one before it ended, so the series has neither gaps
            // nor overlaps between its first and last point.
            EXPECT_EQ(points[i].from, points[i - 1].to) << i;
        }
    }

    tabs->setCurrentIndex(page);
    QImage image = form->SpeedGraph()->grab().toImage();
    // Looks for an exact match, so pixels blended at the edge of a line do not count; at least one
    // pixel must carry the pure colour.
    const auto hasColor = [&image](const QColor& color) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == color)
                    return true;
        return false;
    };
    EXPECT_TRUE(hasColor(QColor(128, 0, 128)));  // writing
    EXPECT_TRUE(hasColor(QColor(0, 0, 255)));    // reading
    EXPECT_TRUE(hasColor(QColor(255, 0, 0)));    // the slowest stretch

    // A run declined at its question starts nothing: the page keeps the last run's series,
    // as the log keeps its lines.
    const std::vector<TSpeedPoint> shown = points;
    script->answers = {QMessageBox::No};
    Click("btnStart");
    QCoreApplication::processEvents();
    // Compared with a copy taken before the click. Holding only a reference into the graph could
    // compare the series with itself and hide a change.
    EXPECT_EQ(form->SpeedGraph()->Series().points, shown);
}

TEST_F(MainFormRunTest, DeclinedQuestionRunsNothing) {
    Open({"/ACCESS=2", "/ACTION=1"}, LoopSources());
    script->answers = {QMessageBox::No};
    Click("btnStart");
    // A run started in spite of the No would be waiting in the event queue, so the queue is
    // emptied before the checks that nothing happened.
    HandlePostedEvents();
    EXPECT_EQ(script->shown.size(), 1u);
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(runsFinished, 0);
    // An untouched log still reads as one empty line, so the test accepts that line but no text in
    // it.
    EXPECT_TRUE(Log().size() <= 1 && Log()[0].text.isEmpty());
    ExpectIdle();
}

// Bytes that differ from place to place, so that a load or a lost file shows.
std::string Pattern(int64_t size, unsigned seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The same seed gives the same bytes, so a test can build the expected content again or keep
    // two images apart by using different seeds. The state wraps at 32 bits, which is defined for
    // unsigned numbers.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of this kind of generator repeat after a few
        // steps.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left the
// stream's buffer by the time the caller opens a window on the disk.
void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Disk and image are filled from different seeds, so one comparison with the old content proves
// that No wrote nothing, and one with the image proves that Yes copied all of it. /FILE names the
// image, so no file dialog comes up.
TEST_F(MainFormRunTest, ALoadAsksTheDestructiveQuestionFirst) {
    const std::string disk = Pattern(kDiskSize, 1);
    Store(dir.File("disk.img"), disk);
    const std::string image = Pattern(kDiskSize, 2);
    Store(dir.File("load.img"), image);
    Open({"/ACCESS=2", "/ACTION=4", "/FILE=" + dir.File("load.img")}, LoopSources());
    ASSERT_TRUE(Find<QRadioButton>("rbLoad")->isChecked());

    script->answers = {QMessageBox::No};
    Click("btnStart");
    HandlePostedEvents();
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(script->shown[0].caption, "Warning!");
    EXPECT_EQ(script->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(script->shown[0].text.startsWith(
        "All data on the target device will be DESTROYED during this test!\n"));
    EXPECT_EQ(runsFinished, 0);
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == disk) << "declined, yet written";
    ExpectIdle();

    script->answers = {QMessageBox::Yes};  // then "OK" for the replug prompt
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));
    // The script keeps the boxes of both attempts: the declined question, the accepted one, and
    // the replug prompt after the load.
    ASSERT_EQ(script->shown.size(), 3u);
    EXPECT_TRUE(
        script->shown[1].text.startsWith("All data on the target device will be DESTROYED"));
    EXPECT_TRUE(script->shown[2].text.startsWith("Please replug device now"));
    EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == image);
}

// The capacity probe from the window: unchecked it asks its keep-data question and puts
// back every block it wrote; checked ("Do not keep the data") it asks the destructive-data
// question before it writes anything, and after "Yes" leaves its tags on the disk.
TEST_F(MainFormRunTest, TheProbesKeepDataCheckBoxChoosesTheQuestionAndWhetherTheDataStays) {
    const QString keepQuestion = "The capacity probe writes test sectors to the device";
    const QString destroyQuestion =
        "All data on the target device will be DESTROYED during this test!\n";
    // One row per answer that matters. The question is held by reference to the two strings above,
    // which live until the test ends.
    struct Case {
        const char* title;
        bool checked;
        QMessageBox::StandardButton answer;
        const QString& question;
        const char* variant;  // in the run's first log line; empty: no run
        bool dataStays;
    } const cases[] = {
        {"kept, Yes", false, QMessageBox::Yes, keepQuestion, "fast probe, the data kept", true},
        {"not kept, No", true, QMessageBox::No, destroyQuestion, "", true},
        {"not kept, Yes", true, QMessageBox::Yes, destroyQuestion, "fast probe, the data not kept",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Written anew in each round, because the round that does not keep the data leaves the
        // probe's tags on the disk.
        const std::string disk = Pattern(kDiskSize, 4);
        Store(dir.File("disk.img"), disk);
        Open({"/ACCESS=2", "/ACTION=6"}, LoopSources());
        ASSERT_TRUE(Find<QRadioButton>("rbCapProbe")->isChecked());
        auto* box = Find<QCheckBox>("cbCapDestructive");
        ASSERT_FALSE(box->isChecked()) << "the data is kept by default";
        if (c.checked)
            box->click();
        script->answers = {c.answer};
        script->defaultAnswer = QMessageBox::Ok;  // a replug prompt after the probe
        Click("btnStart");
        // An empty variant marks the declined row. No run will end there, so the test waits for
        // the question to have been shown and then checks that nothing followed it.
        if (*c.variant) {
            ASSERT_TRUE(WaitForRun(0));
        } else {
            ASSERT_TRUE(WaitFor([&] { return !script->shown.empty(); }));
            HandlePostedEvents();
            EXPECT_FALSE(form->Running());
            EXPECT_EQ(runsFinished, 0);
            EXPECT_TRUE(Log().size() <= 1 && Log()[0].text.isEmpty()) << "a declined run logged";
            ExpectIdle();
        }
        ASSERT_FALSE(script->shown.empty());
        EXPECT_EQ(script->shown[0].caption, "Warning!");
        EXPECT_EQ(script->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(script->shown[0].defaultButton, QMessageBox::No);
        EXPECT_TRUE(script->shown[0].text.startsWith(c.question))
            << script->shown[0].text.toStdString();
        if (*c.variant) {
            EXPECT_TRUE(
                Log().front().text.startsWith(QString("Capacity check (") + c.variant + ") of "))
                << Log().front().text.toStdString();
            EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
        }
        // The whole disk is compared, so one block that was not put back is enough to fail a row
        // that promises the data stays.
        const bool same = testing::ReadWholeFile(dir.File("disk.img")) == disk;
        EXPECT_EQ(same, c.dataStays)
            << (same ? "the probe wrote nothing or put all back" : "the probe left blocks changed");
        // Closes this round's window before the next round rewrites the file behind the disk it
        // has listed.
        form.reset();
    }
}

// The image file and the disk are the same bytes here: saving would truncate the file that is
// being read. The save must therefore be refused before the file is opened for writing, with a red
// line in the log and no box.
TEST_F(MainFormRunTest, ASaveIntoTheTargetsBackingFileIsRefusedAndKeepsTheWindowOpen) {
    const std::string disk = Pattern(kDiskSize, 3);
    Store(dir.File("disk.img"), disk);
    Open({"/ACCESS=2", "/ACTION=3", "/FILE=" + dir.File("disk.img"), "/QUIT",
          "/START=" + loop->Device()},
         LoopSources());
    ASSERT_TRUE(WaitForRun(0));
    const std::vector<LogLine> expected = {
        {QString::fromStdString("Image file: " + dir.File("disk.img") + " (raw image)."),
         QColor(0, 0, 0)},
        {QString::fromStdString("The image file " + dir.File("disk.img") +
                                " is the backing file of " + loop->Device() +
                                ", the target; nothing was done."),
         QColor(255, 0, 0)},
    };
    // The refusal comes before the target is opened, so the log has no line with time and speeds,
    // and false is passed.
    EXPECT_EQ(RunLog(false), expected);
    EXPECT_TRUE(script->shown.empty());
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == disk) << "the source was touched";
    ExpectIdle();
    // The close that /QUIT brings would come through the event queue, so the queue is handled
    // before the window is said to be still open.
    HandlePostedEvents();
    EXPECT_TRUE(form->isVisible()) << "a refused run closed the window as if it had succeeded";
}

TEST_F(MainFormRunTest, StopInTheMiddleKeepsACommandLineRunOpen) {
    // Burn it!, started from the command line, no question (/SURE), close on success.
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=1", "/SURE", "/QUIT", "/START=" + loop->Device()},
         LoopSources());
    // Both conditions are needed: the test is about to press "Stop", and a click on a button still
    // disabled would have no effect.
    ASSERT_TRUE(WaitFor([&] { return form->Running() && Find("btnStop")->isEnabled(); }));
    ExpectRunning();
    // The timer shows the elapsed time and an estimate once a second has gone by.
    ASSERT_TRUE(WaitFor([&] { return LabelText("lblElapsed") != "00:00:00"; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return LabelText("lblRemain") != "n/a"; }, 10000));
    EXPECT_NE(LabelText("lblStage"), "Ready");

    Click("btnStop");
    ASSERT_TRUE(WaitForRun(0));
    const std::vector<LogLine> log = RunLog();
    // How many passes finish before the stop depends on the machine, so just the last two lines
    // are compared, and the size is checked first to keep the index valid.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(),
              (LogLine{"Test interrupted by user, total 0 errors found.", QColor(0, 0, 0)}));
    EXPECT_EQ(log[log.size() - 2], (LogLine{"", QColor()}));
    EXPECT_TRUE(script->shown.empty());
    ExpectIdle();
    HandlePostedEvents();
    EXPECT_TRUE(form->isVisible()) << "a stopped run closed the window";
}

// Stop pressed after one pass of many ended and before the next began: no further pass
// starts and the run ends interrupted. The press lands between the passes because the
// worker is held in its log call for the end of the first pass until Stop was clicked.
TEST_F(MainFormTest, StopBetweenTwoPassesEndsTheRun) {
    // A plain file listed as a disk is enough here, so the test needs no loop device. Its 4 MB
    // keep the first pass short.
    testing::TempDir dir;
    const std::string image = dir.File("disk.img");
    constexpr int64_t kImageSize = 4 * 1048576;
    testing::CreateFile(image, kImageSize, 0, true);
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=2", "/TESTCOUNT=9999"},
         Sources({}, {Disk(image, kImageSize)}));
    int stopsPressed = 0;
    // The blocking connection makes the worker that logs the line wait until this function has
    // returned in the window's thread. It must be made before the run starts. Were the signal sent
    // from the window's own thread, the connection would lock up.
    QObject::connect(
        form->GuiRunView(), &TGuiRunView::logAppended, form.get(),
        [&](const QString& text) {
            if (text.startsWith("Pass #1 completed")) {
                Click("btnStop");
                ++stopsPressed;
            }
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(Find("btnStart")->isEnabled());
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));
    // Shows that the press came after the first pass and just once; without it, a run that ended
    // for another reason could pass the checks below.
    EXPECT_EQ(stopsPressed, 1);
    EXPECT_EQ(LabelText("lblCompletedCycles"), "1") << "a pass began after the stop";
    EXPECT_EQ(RunLog(), (std::vector<LogLine>{
                            {"Pass #1 completed, 0 errors found.", QColor(0, 0, 0)},
                            {"", QColor()},
                            {"Test interrupted by user, total 0 errors found.", QColor(0, 0, 0)},
                        }));
    ExpectIdle();
}

// The refresh that follows a run's replug step applies the switches again but must not
// start another run: with /START and /SURE every erase would start the next one.
TEST_F(MainFormRunTest, TheRefreshAfterAReplugStartsNoFurtherRun) {
    Open({"/ACCESS=2", "/ACTION=5", "/SURE", "/START=" + loop->Device()}, LoopSources());
    script->answers = {QMessageBox::Ok, QMessageBox::Ok};  // the replug prompt, if twice
    // Counted here, after the window is open, so the first filling of the lists does not pass for
    // the refresh that the replug causes.
    int refreshes = 0;
    QObject::connect(form.get(), &TfMain::listsRefreshed, [&] { ++refreshes; });
    ASSERT_TRUE(WaitForRun(0));
    // The replug step asks for a refresh while the run ends; once the lists it read are
    // shown and the events it posted (a queued press of "Start!") handled, any further
    // run would have begun.
    ASSERT_TRUE(WaitFor([&] { return refreshes > 0 && form->cursor().shape() != Qt::BusyCursor; }));
    HandlePostedEvents();
    EXPECT_FALSE(form->Running()) << "the replug refresh started another erase";
    EXPECT_EQ(runsFinished, 1) << "the replug refresh started another erase";
    EXPECT_FALSE(form->Running());
    // Two answers were laid ready, so a second erase would have got as far as its own prompt and
    // shown up here as a second box instead of hanging the test.
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_TRUE(script->shown[0].text.startsWith("Please replug device now"));
    ExpectIdle();
}

// The one case here in which /QUIT closes the window: the run reached its end without an error.
// The log is read first, while the window is certain to exist.
TEST_F(MainFormRunTest, SuccessfulCommandLineRunClosesTheWindow) {
    Open({"/ACCESS=2", "/ACTION=0", "/QUIT", "/START=" + loop->Device()}, LoopSources());
    ASSERT_TRUE(WaitForRun(0));
    EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
    // runFinished comes before the window goes away, so the closing is waited for and not checked
    // at once.
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 5000));
}

// Closing asks first. No must leave both the window and the run as they were, and Yes must end the
// run and then close, with the run logged as interrupted, just as after "Stop".
TEST_F(MainFormRunTest, ClosingDuringARunStopsItFirst) {
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=1", "/START=" + loop->Device()}, LoopSources());
    ASSERT_TRUE(WaitFor([&] { return form->Running() && Find("btnStop")->isEnabled(); }));
    script->answers = {QMessageBox::No};
    form->close();
    HandlePostedEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Running()) << "declining the question stopped the run";

    script->answers = {QMessageBox::Yes};
    form->close();
    // After Yes the window waits for the worker to end, so the end of the run is expected before
    // the window disappears.
    ASSERT_TRUE(WaitForRun(0));
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 5000));
    ASSERT_EQ(script->shown.size(), 2u);
    EXPECT_EQ(script->shown[1].icon, QMessageBox::Warning);
    EXPECT_EQ(RunLog().back().text, "Test interrupted by user, total 0 errors found.");
}

TEST_F(MainFormRunTest, BrokenTranslationBoxBlocksTheRunAndLogsTheRawText) {
    const std::string broken = "Pass #%s completed, %d errors found.";
    // Installed before the window opens, since /START begins the run straight away. Returning
    // false for other keys leaves their texts as they are. The "%s" stands where the pass number
    // goes, which makes the format unusable.
    SetTextLookup([&](const std::string& key, std::string& text) {
        if (key != "tstPassCompleted")
            return false;
        text = broken;
        return true;
    });
    Open({"/ACCESS=2", "/ACTION=0", "/START=" + loop->Device()}, LoopSources());
    script->defaultAnswer = QMessageBox::Ok;
    const bool finished = WaitForRun(0);
    // Taken away before the assertion below. A failed assertion leaves the test at once, and the
    // lookup refers to a local string and would stay in force for the tests that follow.
    SetTextLookup({});
    ASSERT_TRUE(finished);
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Language string error!");
    EXPECT_EQ(script->shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(script->shown[0].text.contains(QString::fromStdString(broken)));
    // The broken text appears unformatted in place of the pass line, and the run still goes on to
    // its normal end.
    const std::vector<LogLine> expected = {
        {QString::fromStdString(broken), QColor(0, 0, 0)},
        {"", QColor()},
        {"Test completed, total 0 errors found.", QColor(0, 0, 0)},
    };
    EXPECT_EQ(RunLog(), expected);
    ExpectIdle();
}

// The disk is listed and can be chosen, but its path does not exist, so the failure comes from
// opening it at the start of the run. The system's own wording is expected after the program's
// prefix.
TEST_F(MainFormTest, OpenFailureLogsARedLineAndShowsTheLog) {
    Open({"/ACCESS=2", "/ACTION=0"}, Sources({}, {Disk("/nonexistent/drovask-disk", kDiskSize)}));
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));
    const std::vector<LogLine> expected = {
        {"File or device error: No such file or directory", QColor(255, 0, 0)},
    };
    EXPECT_EQ(RunLog(false), expected);
    EXPECT_EQ(Find<QTabWidget>("pcMain")->currentWidget()->objectName(), "tsLog");
    ExpectIdle();
}

// ---- The right target -----------------------------------------------------------

TEST_F(MainFormRunTest, DestroyQuestionNamesTheTargetAndEnterAloneDeclines) {
    // Gives the disk a label and a mount point, both of which the question has to name. It is
    // mounted before the window opens.
    testing::MountedFileSystem mounted(loop->Device(), "mkfs.ext4 -q -F -L DROVASKT");
    ASSERT_TRUE(mounted.Mounted());
    Open({"/ACCESS=2", "/ACTION=1"}, LoopSources());
    // NoButton tells the script to press Enter instead of a button, so the answer comes from the
    // box's default button.
    script->answers = {QMessageBox::NoButton};  // Enter, nothing else
    Click("btnStart");
    // An empty answer list means that the script has used the Enter, not merely that the box has
    // appeared.
    ASSERT_TRUE(WaitFor([&] { return !script->shown.empty() && !script->answers.size(); }));
    HandlePostedEvents();
    EXPECT_FALSE(form->Running());

    ASSERT_EQ(script->shown.size(), 1u);
    const ShownBox& box = script->shown[0];
    EXPECT_EQ(box.defaultButton, QMessageBox::No);
    const QStringList lines = box.text.split('\n');
    EXPECT_EQ(lines.front(), "All data on the target device will be DESTROYED during this test!");
    const QString backing =
        QString::fromStdString(std::filesystem::canonical(dir.File("disk.img")).string());
    // The target takes the last line: device, size, backing file and label in brackets, then what
    // will happen to the mounted file system.
    EXPECT_EQ(lines.back(), "Target: " + QString::fromStdString(loop->Device()) +
                                " (16.00 MB, backing file " + backing + ", label \"DROVASKT\"); " +
                                QString::fromStdString(mounted.MountPoint()) +
                                " will be unmounted first");
    EXPECT_EQ(runsFinished, 0) << "Enter alone started the run";
    // Still mounted: the unmounting that the question announces may not happen before the user
    // agrees.
    EXPECT_TRUE(testing::IsMountPoint(mounted.MountPoint()));
    ExpectIdle();
}

// ---- Compressed or raw ----------------------------------------------------------

// The level chosen beside the file type is the level of the stream (its zlib header
// says which); /LEVEL sets the choice the dialog starts with.
TEST_F(MainFormRunTest, CompressedSaveAtTheLevelChosenInTheDialog) {
    const std::string disk = Pattern(kDiskSize);
    WriteRawFile(dir.File("disk.img"), disk);
    // The top two bits of this byte give the level class: 0x01 has 0 (fastest), 0x9C has 2 (the
    // default, 6), 0xDA has 3 (7 to 9). The first row therefore shows that the dialog starts in
    // the highest class when no switch is given.
    const struct {
        std::vector<std::string> switches;
        int chosen;   // 0: left as the dialog shows it
        uint8_t flg;  // the second byte of the zlib header zlib writes at that level
    } cases[] = {{{}, 0, 0xDA},
                 {{}, 1, 0x01},
                 {{}, 6, 0x9C},
                 {{"/LEVEL=6"}, 0, 0x9C},
                 {{"/LEVEL=6"}, 9, 0xDA}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        std::vector<std::string> arguments = {"/ACCESS=2", "/ACTION=3"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        Open(arguments, LoopSources());
        // A new name for each round, so the dialog has no existing file to ask about.
        const std::string saved = dir.File("level" + std::to_string(round++) + ".zim");
        AnswerFileDialog(kCompressedFilter, QString::fromStdString(saved), c.chosen);
        Click("btnStart");
        ASSERT_TRUE(WaitForRun(0));
        const std::string content = testing::ReadWholeFile(saved);
        ASSERT_GT(content.size(), kZimHeaderSize + 2);
        EXPECT_EQ(static_cast<uint8_t>(content[kZimHeaderSize + 1]), c.flg);
        std::string inflated(disk.size(), '\0');
        // Goes in as the room available and comes out as the bytes unpacked. It is compared as
        // well, because a shorter stream would leave zeros at the end of the buffer.
        uLongf length = inflated.size();
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                             reinterpret_cast<const Bytef*>(content.data()) + kZimHeaderSize,
                             content.size() - kZimHeaderSize),
                  Z_OK);
        EXPECT_TRUE(length == disk.size() && inflated == disk) << "not the disk's bytes";
    }
}

TEST_F(MainFormRunTest, SaveGivesTheFileTheExtensionOfItsKind) {
    // A typed .img or .zim decides the kind in any letter case, even against the chosen filter.
    // Any other name takes the filter's kind and gets its extension appended, so "img5.bin"
    // becomes "img5.bin.zim" and does not lose ".bin".
    struct Case {
        const char* typed;
        QString filter;
        const char* saved;
        bool compressed;
    } cases[] = {
        {"img1", kCompressedFilter, "img1.zim", true},
        {"img2", kRawFilter, "img2.img", false},
        {"img3.IMG", kCompressedFilter, "img3.IMG", false},  // the typed name says raw
        {"img4.Zim", kRawFilter, "img4.Zim", true},
        {"img5.bin", kCompressedFilter, "img5.bin.zim", true},
    };
    const std::string disk = Pattern(kDiskSize);
    WriteRawFile(dir.File("disk.img"), disk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Open({"/ACCESS=2", "/ACTION=3"}, LoopSources());
        AnswerFileDialog(c.filter, QString::fromStdString(dir.File(c.typed)));
        Click("btnStart");
        ASSERT_TRUE(WaitForRun(0));
        const std::string saved = dir.File(c.saved);
        ASSERT_TRUE(std::filesystem::exists(saved)) << RunLog().back().text.toStdString();
        // When an extension was added, nothing may be left under the name as it was typed.
        if (std::string(c.saved) != c.typed) {
            EXPECT_FALSE(std::filesystem::exists(dir.File(c.typed)));
        }
        const std::string content = testing::ReadWholeFile(saved);
        if (c.compressed)
            EXPECT_EQ(content.substr(0, 4), "ZIM!");
        else
            EXPECT_TRUE(content == disk) << "not the raw bytes of the disk";
        const std::vector<LogLine> log = RunLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), (LogLine{"Image file: " + QString::fromStdString(saved) + " (" +
                                            (c.compressed ? "compressed" : "raw") + " image).",
                                        QColor(0, 0, 0)}));
        EXPECT_EQ(log.back().text, "Test completed, total 0 errors found.");
        std::filesystem::remove(saved);
    }
}

// "Keep a map file to resume and retry later": a raw save keeps its map beside the image,
// in GNU ddrescue's format, all of it finished on a healthy disk; unchecked, or for a
// compressed image, there is none; an older image without a map (named by /FILE, as the
// dialog would ask about it) is replaced whole.
TEST_F(MainFormRunTest, ARawSaveKeepsItsMapFileBesideTheImageWhileTheBoxIsChecked) {
    const std::string disk = Pattern(kDiskSize);
    WriteRawFile(dir.File("disk.img"), disk);
    // Written before the loop, so the last row finds its image in place and has no map file to go
    // with it.
    WriteRawFile(dir.File("older.img"), "an older image");
    const struct {
        const char* name;
        bool checked;
        QString filter;
        bool keepsMap;
    } cases[] = {
        {"checked.img", true, kRawFilter, true},
        {"unchecked.img", false, kRawFilter, false},
        {"compressed.zim", true, kCompressedFilter, false},
        {"older.img", true, kRawFilter, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(c.name);
        // Looked up before the run, as the save creates the file in the other rows. An existing
        // image is named by /FILE, which avoids the dialog; a new one goes through it.
        const bool older = std::filesystem::exists(image);
        std::vector<std::string> arguments = {"/ACCESS=2", "/ACTION=3"};
        if (older)
            arguments.push_back("/FILE=" + image);
        Open(arguments, LoopSources());
        auto* box = Find<QCheckBox>("cbMapFile");
        EXPECT_TRUE(box->isChecked()) << "on by default";
        box->setChecked(c.checked);
        if (!older)
            AnswerFileDialog(c.filter, QString::fromStdString(image));
        Click("btnStart");
        ASSERT_TRUE(WaitForRun(0));
        EXPECT_EQ(std::filesystem::exists(image + ".map"), c.keepsMap);
        if (c.keepsMap) {
            const TMapFileLoad map = LoadMapFile(image + ".map");
            ASSERT_TRUE(map.map) << map.problem;
            // The map must account for the whole disk, not merely exist: the finished areas add up
            // to its size.
            EXPECT_EQ(map.map->Total(TAreaStatus::Finished), static_cast<int64_t>(disk.size()));
        }
        EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
    }
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("older.img")) == disk) << "replaced whole";
    // The log is that of the last window opened, so the row with the older image has to stay last
    // in the table.
    bool said = false;
    for (const LogLine& line : RunLog())
        said |= line.text.contains("has no map file beside it");
    EXPECT_TRUE(said);
}

// An image named by /FILE (nobody was asked to replace it) with its map file beside it and
// the box checked: the save goes on with the rescue, reads only what the map says is not
// finished (a failed chunk, sector by sector, and what was never tried) into the image in
// place, and leaves the finished part as it is: it holds marks here that the disk does
// not, which a second read would overwrite.
TEST_F(MainFormRunTest, AnImageWithItsMapFileGoesOnWithTheRescue) {
    const std::string disk = Pattern(kDiskSize);
    WriteRawFile(dir.File("disk.img"), disk);
    // The finished part ends at 5242880 and the failed chunk after it covers 65536 bytes, or 128
    // sectors, up to 5308416. From there to the end of the disk nothing was tried.
    const int64_t finished = 5 * 1048576, failedEnd = finished + 65536;
    const std::string image = dir.File("rescued.img");
    // One byte value throughout, which the disk's pattern does not have, so a second read of this
    // part would replace the marks and be seen.
    const std::string marks(finished, '\x5A');
    WriteRawFile(image, marks + std::string(kDiskSize - finished, '\0'));
    // Areas that are not set below keep the state a new map starts with, so just the finished and
    // the failed part are entered.
    TRescueMap map(kDiskSize);
    map.Set(0, finished, TAreaStatus::Finished);
    map.Set(finished, failedEnd, TAreaStatus::NonTrimmed);
    map.position = failedEnd;
    ASSERT_EQ(SaveMapFile(image + ".map", map, "2027-01-01 00:00:00"), 0);

    Open({"/ACCESS=2", "/ACTION=3", "/FILE=" + image}, LoopSources());
    ASSERT_TRUE(Find<QCheckBox>("cbMapFile")->isChecked());
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));

    const std::string rescued = testing::ReadWholeFile(image);
    ASSERT_EQ(rescued.size(), disk.size());
    EXPECT_TRUE(rescued.compare(0, finished, marks) == 0) << "the finished part was read again";
    // Covers the failed chunk and the part never tried in one go. The image held zeros there, so
    // the disk's bytes can only have come from this run.
    EXPECT_TRUE(rescued.compare(finished, std::string::npos, disk, finished) == 0)
        << "the unfinished part is not the disk's";
    const TMapFileLoad after = LoadMapFile(image + ".map");
    ASSERT_TRUE(after.map) << after.problem;
    EXPECT_EQ(after.map->Total(TAreaStatus::Finished), kDiskSize);
    bool resumed = false;
    for (const LogLine& line : RunLog())
        resumed |= line.text.startsWith("Going on with the map file " +
                                        QString::fromStdString(image + ".map") + ": " +
                                        QString::number(finished) + " bytes of");
    EXPECT_TRUE(resumed);
    EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
}

// An image of another source, its finished map file beside it, chosen in the dialog and
// Yes answered to "replace it?": a new save of this disk, not the finished rescue gone on
// with (which would read nothing and keep the other source's image), and a new map file.
TEST_F(MainFormRunTest, ReplacingAnImageWithItsMapFileMakesANewSave) {
    const std::string disk = Pattern(kDiskSize);
    WriteRawFile(dir.File("disk.img"), disk);
    const std::string image = dir.File("older.img");
    const std::string older(kDiskSize, '\x5A');
    WriteRawFile(image, older);
    TRescueMap map(kDiskSize);
    map.Set(0, kDiskSize, TAreaStatus::Finished);
    map.phase = TRescuePhase::Finished;
    // The map claims that the whole rescue is done. Going by it, the save would have nothing to
    // read, and the foreign bytes in the image would stay.
    ASSERT_EQ(SaveMapFile(image + ".map", map, "2027-01-01 00:00:00"), 0);

    Open({"/ACCESS=2", "/ACTION=3"}, LoopSources());
    ASSERT_TRUE(Find<QCheckBox>("cbMapFile")->isChecked());
    AnswerFileDialog(kRawFilter, QString::fromStdString(image));
    QString asked;
    // A second timer beside the one for the file dialog: the question about replacing comes up
    // from within that dialog's accept(). Both are started before the click and wait for their own
    // kind of window.
    auto* overwrite = new QTimer;
    overwrite->setInterval(10);
    QObject::connect(overwrite, &QTimer::timeout, [overwrite, &asked] {
        // While the file dialog is still the active window the cast gives null, and the timer goes
        // on waiting.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        overwrite->stop();
        overwrite->deleteLater();
        // The text is copied before the button is clicked, since the click ends the box.
        asked = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    overwrite->start();
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));

    EXPECT_TRUE(asked.contains("older.img")) << asked.toStdString();
    EXPECT_TRUE(testing::ReadWholeFile(image) == disk) << "the image is not this disk's";
    const TMapFileLoad after = LoadMapFile(image + ".map");
    ASSERT_TRUE(after.map) << after.problem;
    EXPECT_EQ(after.map->Total(TAreaStatus::Finished), kDiskSize);
    bool replaced = false, finished = false;
    for (const LogLine& line : RunLog()) {
        replaced |= line.text.startsWith("The new image replaces " + QString::fromStdString(image));
        finished |= line.text.contains("says this rescue is finished");
    }
    // The log has to tell the two ways apart: it names the image being replaced and does not speak
    // of a finished rescue.
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(finished);
    EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
}

TEST_F(MainFormRunTest, LoadGoesByTheFileContentWhateverItsNameOrFilter) {
    const std::string image = Pattern(kDiskSize);
    WriteCompressedImage(dir.File("stream.img"), image);  // compressed, named raw
    WriteRawFile(dir.File("plain.zim"), image);           // raw, named compressed
    WriteRawFile(dir.File("plain.bin"), image);
    // The start of the file decides the kind, against both name and filter. The one exception is a
    // file named .zim without a valid header, which is refused although its bytes would make a raw
    // image.
    struct Case {
        const char* file;
        QString filter;
        bool loads;
        const char* kind;
    } cases[] = {
        {"stream.img", kRawFilter, true, "compressed"},
        {"plain.bin", kCompressedFilter, true, "raw"},
        // Most likely a damaged compressed image: refused before the disk is touched.
        {"plain.zim", kCompressedFilter, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The disk is cleared in each round, so the image of the round before cannot pass for a
        // load that did not happen.
        testing::CreateFile(dir.File("disk.img"), kDiskSize, 0x00);
        Open({"/ACCESS=2", "/ACTION=4"}, LoopSources());
        script->defaultAnswer = QMessageBox::Yes;  // a question before the load, if any
        const std::string file = dir.File(c.file);
        AnswerFileDialog(c.filter, QString::fromStdString(file));
        Click("btnStart");
        ASSERT_TRUE(WaitForRun(0));
        const std::string disk = testing::ReadWholeFile(dir.File("disk.img"));
        if (c.loads) {
            const std::vector<LogLine> log = RunLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front().text,
                      "Image file: " + QString::fromStdString(file) + " (" + c.kind + " image).");
            EXPECT_EQ(log.back().text, "Test completed, total 0 errors found.");
            EXPECT_TRUE(disk == image) << "the disk does not hold the image's bytes";
        } else {
            const std::vector<LogLine> expected = {
                {QString::fromStdString(file) +
                     " is named as a compressed image but does not start with a valid ZIM! "
                     "header; nothing was written.",
                 QColor(255, 0, 0)},
            };
            EXPECT_EQ(RunLog(false), expected);
            // Still all zeros, so the refusal came before the first write and not after part of
            // the load.
            EXPECT_TRUE(disk == std::string(kDiskSize, '\0')) << "the disk was written";
            ExpectIdle();
        }
    }
}

// ---- A log that can be read -----------------------------------------------------

TEST_F(MainFormTest, LongErrorLineIsReadableWholeInAResizedWindow) {
    testing::TempDir dir;
    // A name of 64 characters makes the error line too wide for the smallest window, and a content
    // of plain "x" has no valid header, which produces that error.
    const std::string file = dir.File(std::string(60, 'n') + ".zim");
    WriteRawFile(file, std::string(4096, 'x'));
    // The listed disk does not exist either. That the log speaks of the file shows that the image
    // is judged before the disk is opened.
    Open({"/ACCESS=2", "/ACTION=4", "/FILE=" + file},
         Sources({}, {Disk("/nonexistent/drovask-disk", kDiskSize)}));
    auto* log = Find<QTextEdit>("reLog");
    EXPECT_GE(form->minimumWidth(), 524);
    EXPECT_GE(form->minimumHeight(), 369);
    form->resize(form->minimumSize());
    // Page 1 is the log and page 0 the map. Each is brought to the front before its grown size is
    // checked, because a hidden page is not laid out with the window.
    Find<QTabWidget>("pcMain")->setCurrentIndex(1);
    HandlePostedEvents();
    const QSize small = log->size();
    const QSize mapSmall = form->DriveMap()->size();
    // The window grows by 300 by 200, while the checks ask for 250 and 150, which leaves room for
    // borders and rounding in the layout.
    form->resize(form->minimumWidth() + 300, form->minimumHeight() + 200);
    // The result is not used on purpose of the wait: on a timeout the comparison below fails and
    // prints the real width.
    WaitFor([&] { return log->width() > small.width() + 250; }, 5000);
    EXPECT_GT(log->width(), small.width() + 250);
    EXPECT_GT(log->height(), small.height() + 150);
    Find<QTabWidget>("pcMain")->setCurrentIndex(0);
    WaitFor([&] { return form->DriveMap()->width() > mapSmall.width() + 250; }, 5000);
    EXPECT_GT(form->DriveMap()->width(), mapSmall.width() + 250);
    EXPECT_GT(form->DriveMap()->height(), mapSmall.height() + 150);

    script->defaultAnswer = QMessageBox::Yes;  // a question before the load, if any
    Click("btnStart");
    ASSERT_TRUE(WaitForRun(0));
    const QString line = QString::fromStdString(file) +
                         " is named as a compressed image but does not start with a valid ZIM! "
                         "header; nothing was written.";
    EXPECT_EQ(RunLog(false), (std::vector<LogLine>{{line, QColor(255, 0, 0)}}));

    EXPECT_EQ(log->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(log->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(log->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // On screen the line is broken into rows that each fit the view: nothing is cut.
    const QTextBlock block = log->document()->lastBlock();
    // The layout measured below belongs to this block, so the test first makes sure that it is the
    // error line and not some other one.
    ASSERT_EQ(block.text(), line);
    const QTextLayout* layout = block.layout();
    // One row would mean that the line fitted as it was, and the wrapping would not have been
    // tested.
    ASSERT_GT(layout->lineCount(), 1);
    int shown = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        EXPECT_LE(layout->lineAt(i).naturalTextWidth(), log->viewport()->width());
        shown += layout->lineAt(i).textLength();
    }
    // The rows together hold as many characters as the line, so none was lost in the breaking.
    EXPECT_EQ(shown, line.size());
}

TEST_F(MainFormTest, WindowKeepsItsSizeBetweenSessions) {
    Open({}, Sources({Volume("/dev/sdz1", "/media/stick")}, {}));
    const QSize minimum = form->minimumSize();
    // Larger, but within the screen (a larger size is cut to the screen's).
    const QSize room = form->screen()->availableGeometry().size() - minimum - QSize(0, 32);
    // Adds 123 by 77, or less on a small screen: with a minimum height of 369 and 450 available,
    // 450 - 369 - 32 = 49 is added instead of 77.
    const QSize larger = minimum + QSize(std::min(123, room.width()), std::min(77, room.height()));
    // Without room to grow, both sizes would be the same and the test could not tell a remembered
    // size from the designed one.
    ASSERT_GT(larger.height(), minimum.height());
    form->resize(larger);
    HandlePostedEvents();
    // The size is carried over by closing the window, so the second window below must be opened
    // after this.
    form->close();
    Open({}, Sources({Volume("/dev/sdz1", "/media/stick")}, {}));
    EXPECT_EQ(form->size(), larger);
    form->resize(QSize(100, 100));
    EXPECT_EQ(form->size(), minimum) << "the designed size is the smallest";
    form->close();
}

// ---- Closing during a run -------------------------------------------------------

TEST_F(MainFormRunTest, YesToClosingGivenAfterTheRunEndedClosesTheWindow) {
    // Enough passes that the question comes up while the run is on; it ends by itself.
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=2", "/TESTCOUNT=30", "/START=" + loop->Device()},
         LoopSources());
    // The run starts by itself after the window opens, so the test waits for it; closing earlier
    // would raise no question.
    ASSERT_TRUE(WaitFor([&] { return form->Running(); }));
    bool runningWhenAsked = false;
    script->answers = {QMessageBox::Yes};
    // The script asks this function again and again while the box is up, and holds the answer back
    // until it returns true. The first condition notes whether the run was on when the question
    // appeared and, once true, is not overwritten after the run has ended.
    script->answerWhen = [&] {
        if (script->shown.size() == 1 && !runningWhenAsked)
            runningWhenAsked = form->Running();
        return runsFinished > 0;  // the answer comes only after the run has ended
    };
    form->close();
    ASSERT_TRUE(WaitForRun(0));
    EXPECT_TRUE(runningWhenAsked) << "the run ended before the question came up";
    // The question is not asked a second time when the run ends beneath it, and the Yes given
    // afterwards still counts as consent to close.
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(RunLog().back().text, "Test completed, total 0 errors found.");
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }, 5000))
        << "Yes given after the run ended left the window open";
}

}  // namespace
}  // namespace drovask
