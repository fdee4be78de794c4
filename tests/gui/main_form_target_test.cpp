// The window gets the user to the right disk: the system's own disk is never chosen for
// the user, the open list does not move under the pointer, a run's replug keeps the setup,
// and the map says whose results it shows, with the run's answer under it.
#include "app/main_form.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "app/list_refresher.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/message_box_script.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "text/translate.h"

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}
QT_END_NAMESPACE

namespace drovask {
namespace {

using testing::WaitFor;

constexpr int64_t kDiskSize = 16LL * 1024 * 1024;

TDiskRecord Disk(const std::string& device, const std::string& caption, int64_t size,
                 const std::string& serial = {}) {
    TDiskRecord disk;
    disk.device = device;
    disk.caption = caption;
    disk.interfaceType = "USB";
    disk.size = size;
    disk.kind = TDiskKind::Removable;
    disk.hardwareKey = serial.empty() ? std::string() : "serial:" + serial;
    return disk;
}

// Disks a test changes between refreshes, and the disks the system lives on.
struct ChangingDisks {
    std::shared_ptr<std::vector<TDiskRecord>> disks = std::make_shared<std::vector<TDiskRecord>>();
    std::vector<std::string> systemDisks;

    TDeviceSources Sources() const {
        TDeviceSources sources;
        sources.volumes = [] { return std::vector<TVolumeRecord>{}; };
        sources.serviceDisks = [disks = disks]() -> std::optional<std::vector<TDiskRecord>> {
            return *disks;
        };
        sources.probedDisks = [] { return std::vector<TProbedDisk>{}; };
        sources.systemDisks = [system = systemDisks] { return system; };
        return sources;
    }
};

class MainFormTargetTest : public ::testing::Test {
  protected:
    void Open(std::vector<std::string> arguments, TDeviceSources sources) {
        script = std::make_unique<testing::MessageBoxScript>();
        form = std::make_unique<TfMain>(TSwitches(std::move(arguments)), std::move(sources));
        QObject::connect(form.get(), &TfMain::runFinished, [this] { ++runsFinished; });
        QObject::connect(form.get(), &TfMain::listsRefreshed, [this] { ++refreshes; });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    template <class Widget = QWidget>
    Widget* Find(const char* name) const {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no component " << name;
        return widget;
    }
    QComboBox* Devices() const { return Find<QComboBox>("cbDevice"); }
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < Devices()->count(); ++i)
            rows << Devices()->itemText(i);
        return rows;
    }
    bool Checked(const char* name) const { return Find<QRadioButton>(name)->isChecked(); }

    std::unique_ptr<testing::MessageBoxScript> script;
    std::unique_ptr<TfMain> form;
    int runsFinished = 0;
    int refreshes = 0;
};

// With /ALL every disk is listed; the one the running system lives on (here through a
// device-mapper volume, so that no volume of its own is mounted) is never chosen for the
// user, although it comes first and "Start!" is the default button.
TEST_F(MainFormTargetTest, TheSystemsDiskIsNeverChosenForTheUser) {
    struct Case {
        const char* name;
        std::vector<std::string> disks;
        const char* chosen;  // "" for nothing
    } const cases[] = {
        {"the next disk", {"/dev/nvme0n1", "/dev/sdb"}, "/dev/sdb - "},
        {"only the system's disk", {"/dev/nvme0n1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangingDisks disks;
        for (const std::string& device : c.disks)
            disks.disks->push_back(Disk(device, "Disk", kDiskSize));
        disks.systemDisks = {"/dev/nvme0n1"};
        Open({"/ALL", "/ACCESS=2"}, disks.Sources());
        EXPECT_TRUE(Rows().front().startsWith("/dev/nvme0n1 - "));
        if (*c.chosen) {
            EXPECT_TRUE(Devices()->currentText().startsWith(c.chosen)) << Devices()->currentText();
            EXPECT_TRUE(Find("btnStart")->isEnabled());
        } else {
            EXPECT_EQ(Devices()->currentIndex(), -1) << Devices()->currentText();
            EXPECT_FALSE(Find("btnStart")->isEnabled());
        }
    }
}

// A disk plugged in while the list is open would be inserted above the row under the
// pointer: the refresh waits until the list closes. The rows go by the devices' numbers.
TEST_F(MainFormTargetTest, TheOpenListDoesNotMoveUnderThePointer) {
    ChangingDisks disks;
    *disks.disks = {Disk("/dev/loop6", "newcard.img", kDiskSize, "6"),
                    Disk("/dev/loop10", "other.img", kDiskSize, "10")};
    Open({"/ACCESS=2"}, disks.Sources());
    Devices()->setCurrentIndex(0);
    ASSERT_TRUE(Devices()->currentText().startsWith("/dev/loop6 - "));
    const QStringList before = Rows();
    ASSERT_TRUE(before[1].startsWith("/dev/loop10 - ")) << "loop10 sorted before loop6";

    Devices()->showPopup();
    ASSERT_TRUE(Devices()->view()->isVisible());
    disks.disks->push_back(Disk("/dev/loop2", "plugged.img", kDiskSize, "2"));
    // The refresh is read on another thread; its result reaches the window, which holds it.
    auto* refresher = form->findChild<TListRefresher*>();
    ASSERT_NE(refresher, nullptr);
    bool collected = false;
    QObject::connect(refresher, &TListRefresher::collected, [&] { collected = true; });
    const int refreshesBefore = refreshes;
    Find<QToolButton>("sbRedrives")->click();
    ASSERT_TRUE(WaitFor([&] { return collected; }));
    EXPECT_EQ(Rows(), before) << "rows moved while the list was open";
    EXPECT_EQ(refreshes, refreshesBefore);

    Devices()->hidePopup();
    ASSERT_TRUE(WaitFor([&] { return refreshes > refreshesBefore; }));
    const QStringList after = Rows();
    ASSERT_EQ(after.size(), 3);
    EXPECT_TRUE(after[0].startsWith("/dev/loop2 - "));
    EXPECT_TRUE(after[1].startsWith("/dev/loop6 - "));
    EXPECT_TRUE(after[2].startsWith("/dev/loop10 - "));
    EXPECT_TRUE(Devices()->currentText().startsWith("/dev/loop6 - ")) << Devices()->currentText();
}

// A box about a broken text runs an event loop while the lists are being filled; a device
// plugged in meanwhile is read once the filling is over, not into the lists being filled.
TEST_F(MainFormTargetTest, AHotPlugWhileABoxHoldsTheListsWaitsForThem) {
    ChangingDisks disks;
    Open({"/ACCESS=2"}, disks.Sources());
    auto* refresher = form->findChild<TListRefresher*>();
    ASSERT_NE(refresher, nullptr);
    struct Restore {
        ~Restore() { SetTextLookup({}); }
    } restore;
    SetTextLookup([](const std::string& key, std::string& text) {
        if (key != "tstXMB")
            return false;
        text = "%d MB (the size of a plugged disk)";  // %d for a fraction: broken
        return true;
    });
    *disks.disks = {Disk("/dev/loop6", "card.img", kDiskSize, "6")};
    bool readWhileShown = false;
    script->defaultAnswer = QMessageBox::Ok;
    script->answerWhen = [&] {
        disks.disks->push_back(Disk("/dev/loop7", "plugged.img", kDiskSize, "7"));
        emit refresher->devicesChanged();
        readWhileShown = refresher->Busy();
        return true;
    };
    const int refreshesBefore = refreshes;
    Find<QToolButton>("sbRedrives")->click();
    ASSERT_TRUE(WaitFor([&] { return refreshes >= refreshesBefore + 2; }));
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Language string error!");
    EXPECT_FALSE(readWhileShown) << "a read began while the lists were being filled";
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 2) << rows.join(" | ");
    EXPECT_TRUE(rows[0].startsWith("/dev/loop6 - "));
    EXPECT_TRUE(rows[1].startsWith("/dev/loop7 - "));
}

class MainFormTargetRunTest : public MainFormTargetTest {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        Attach(kDiskSize);
    }

    // The loop device over a file of size bytes, and a second disk that is only listed.
    void Attach(int64_t size) {
        loop.reset();
        testing::CreateFile(dir.File("disk.img"), size, 0, true);
        loop = std::make_unique<testing::LoopDevice>(dir.File("disk.img"));
        *disks.disks = {Disk(loop->Device(), "Test disk", size, "TEST"),
                        Disk("/dev/sdzz", "Other disk", size, "OTHER")};
    }

    int IndexOf(const std::string& device) const {
        for (int i = 0; i < Devices()->count(); ++i)
            if (Devices()->itemText(i).startsWith(QString::fromStdString(device + " - ")))
                return i;
        return -1;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::LoopDevice> loop;
    ChangingDisks disks;
};

// A full erase ends with the replug step, whose refresh used to put the window back to
// "Use temporary file" with nothing chosen. The user's setup stays, and the same disk is
// chosen again.
TEST_F(MainFormTargetRunTest, TheSetupStaysAcrossTheReplugAfterARun) {
    Open({}, disks.Sources());
    Find<QRadioButton>("rbPhysical")->click();
    Find<QRadioButton>("rbErase")->click();
    Find<QRadioButton>("rbManual")->click();
    Devices()->setCurrentIndex(IndexOf(loop->Device()));
    ASSERT_TRUE(Find("btnStart")->isEnabled());

    script->answers = {QMessageBox::Yes, QMessageBox::Ok};  // the question, the replug prompt
    const int refreshesBefore = refreshes;
    Find<QPushButton>("btnStart")->click();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1 && refreshes > refreshesBefore; }));
    ASSERT_EQ(script->shown.size(), 2u);
    EXPECT_TRUE(script->shown[1].text.startsWith("Please replug device now"));
    EXPECT_TRUE(Checked("rbPhysical"));
    EXPECT_TRUE(Checked("rbErase"));
    EXPECT_TRUE(Checked("rbManual"));
    EXPECT_EQ(Devices()->currentIndex(), IndexOf(loop->Device())) << Devices()->currentText();
    EXPECT_TRUE(Find("btnStart")->isEnabled());
}

// After a run the map's caption names the target its results belong to, also once
// another disk is chosen; the answer stands under the map, and the idle window shows
// no time left of a pass. A slow disk, so that the once-a-second timer finds a pass on.
TEST_F(MainFormTargetRunTest, TheMapSaysWhoseResultsItShowsAndWhatTheyMean) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::FaultDiskOptions options;
    options.size = kDiskSize;
    options.delayMs = 5;
    testing::FaultDisk slow(options);
    *disks.disks = {Disk(slow.Device(), "Slow disk", kDiskSize, "SLOW"),
                    Disk("/dev/sdzz", "Other disk", kDiskSize, "OTHER")};
    Open({"/ACCESS=2", "/ACTION=0", "/TESTLEN=1"}, disks.Sources());
    Devices()->setCurrentIndex(IndexOf(slow.Device()));
    const QString entry = Devices()->currentText();
    auto* verdict = Find<QLabel>("lblVerdict");
    EXPECT_TRUE(verdict->isHidden()) << "a verdict before any run";
    EXPECT_EQ(Find<QLabel>("lblMapTarget")->text(), "") << "a target named before any run";

    // "Burn it!" until the window has told the time left and the bar its percentage.
    Find<QPushButton>("btnStart")->click();
    auto* bar = Find<QProgressBar>("pbMain");
    ASSERT_TRUE(WaitFor([&] {
        return Find<QLabel>("lblRemain")->text() != "n/a" && bar->value() > bar->minimum();
    }));
    EXPECT_TRUE(bar->isTextVisible());
    EXPECT_TRUE(bar->text().endsWith(" %")) << bar->text();
    Find<QPushButton>("btnStop")->click();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1; }));

    EXPECT_EQ(Find<QLabel>("lblRemain")->text(), "n/a") << "time left of a run that ended";
    EXPECT_TRUE(verdict->isVisible());
    EXPECT_TRUE(verdict->text().startsWith("Stopped after ")) << verdict->text();
    EXPECT_TRUE(verdict->text().endsWith(" %")) << verdict->text();
    EXPECT_EQ(Find<QLabel>("lblMapTarget")->text(), "Results of " + entry);

    Devices()->setCurrentIndex(IndexOf("/dev/sdzz"));
    EXPECT_EQ(Find<QLabel>("lblMapTarget")->text(), "Results of " + entry)
        << "the caption followed the list, not the results";

    // A run to its end: the verdict in plain words and the result's colour.
    Devices()->setCurrentIndex(IndexOf(slow.Device()));
    Find<QRadioButton>("rbOnePass")->click();
    Find<QPushButton>("btnStart")->click();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 2; }));
    EXPECT_EQ(verdict->text(), "No errors: 16.00 MB read and verified");
    EXPECT_EQ(verdict->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

// A fake: the capacity probe finds a quarter of what the disk announces. The verdict says
// so in red, where the panel counts one error.
TEST_F(MainFormTargetRunTest, TheVerdictOfAFakeNamesWhatItHolds) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::FaultDiskOptions options;
    options.size = 4 * kDiskSize;
    options.capacity = kDiskSize;
    testing::FaultDisk fake(options);
    *disks.disks = {Disk(fake.Device(), "Fake disk", 4 * kDiskSize, "FAKE")};
    Open({"/ACCESS=2", "/ACTION=6"}, disks.Sources());
    script->answers = {QMessageBox::Yes};  // the keep-data question; "No" to any offer
    Find<QPushButton>("btnStart")->click();
    ASSERT_TRUE(WaitFor([&] { return runsFinished == 1; }));
    auto* verdict = Find<QLabel>("lblVerdict");
    EXPECT_EQ(verdict->text(), "Counterfeit: holds 16.00 MB of the 64.00 MB it announces");
    EXPECT_EQ(verdict->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(verdict->isVisible());
}

}  // namespace
}  // namespace drovask
