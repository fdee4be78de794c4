// The main window in another language: the shipped drovask.lng under /LANG=German.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "app/main_form.h"
#include "mui/program_dictionary.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui/message_box_script.h"

// Opens the main window with the German dictionary installed and compares what it shows with
// literal German text. The fixture installs the dictionary before a window is built and removes it
// afterwards; each test then opens a window over one made-up disk whose node does not exist. One
// test reads the widgets at rest, the other follows message boxes and a run that fails into the
// log. The printer below stands in Qt's namespace because GoogleTest finds it by
// argument-dependent lookup, so a failed comparison shows a QString as readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace drovask {
namespace {

// The disk is listed with a plausible size, 16 * 1024 * 1024 = 16777216 bytes, but its path leads
// nowhere. The window can therefore offer it as a target while a run on it ends in a device error,
// with no real disk touched.
TDeviceSources OneMissingDisk() {
    TDiskRecord disk;
    disk.device = "/nonexistent/drovask-disk";
    disk.caption = "Test disk";
    disk.interfaceType = "USB";
    disk.size = 16LL * 1024 * 1024;
    disk.kind = TDiskKind::Removable;
    TDeviceSources sources;
    sources.volumes = [] { return std::vector<TVolumeRecord>{}; };
    // The disk is captured by value because the lambda is called after this function has returned.
    sources.serviceDisks = [disk]() -> std::optional<std::vector<TDiskRecord>> {
        return std::vector<TDiskRecord>{disk};
    };
    sources.probedDisks = [] { return std::vector<TProbedDisk>{}; };
    return sources;
}

class GermanWindow : public testing::MainWindowTest {
  protected:
    // GoogleTest builds a new fixture for each test, so the dictionary is in place before Open
    // creates the window. The destructor takes it away again, otherwise later tests in the same
    // process would see German.
    GermanWindow() { InstallProgramDictionary("German", DROVASK_SOURCE_DIR "/drovask.lng"); }
    ~GermanWindow() override { RemoveProgramDictionary(); }

    void Open(std::vector<std::string> arguments) {
        OpenWindow(std::move(arguments), OneMissingDisk());
    }
};

TEST_F(GermanWindow, CaptionsHintsLegendAndValueLabels) {
    Open({});
    EXPECT_EQ(Find<QGroupBox>("gbAccessType")->title(), " Zugriffsart ");
    EXPECT_EQ(Find<QRadioButton>("rbReadTest")->text(), "Lesestabilitätstest");
    EXPECT_EQ(Find<QRadioButton>("rbTempFile")->toolTip(),
              "Schreibt und liest eine temporäre Datei: absolut sicher, die wenigsten Funktionen "
              "(Index: 0)");
    EXPECT_EQ(Find<QPushButton>("btnStop")->text(), "Stopp");
    EXPECT_EQ(Find<QCheckBox>("cbScrollLog")->text(), "Protokoll rollen");
    const auto* tabs = Find<QTabWidget>("pcMain");
    EXPECT_EQ(tabs->tabText(0), "Laufwerkskarte");
    EXPECT_EQ(tabs->tabText(1), "Protokoll");
    EXPECT_EQ(tabs->tabText(2), "Legende");
    EXPECT_EQ(Find<QLabel>("lblCapUntouched")->text(), "Unberührt");
    EXPECT_EQ(Find<QLabel>("lblCapCRCFail")->text(), "Logischer Datenfehler");
    EXPECT_EQ(Find<QLabel>("lblCapCRCFail")->toolTip(),
              "Block erfolgreich gelesen, aber die CRC-Prüfung seiner Daten ist fehlgeschlagen");
    EXPECT_EQ(Find<QLabel>("lblStage")->text(), "Bereit");
    EXPECT_EQ(Find<QLabel>("lblBlockWeight")->text(), "1 Block = 0 Sektoren");
    EXPECT_EQ(Find<QLabel>("lblRemain")->text(), "k. A.");
    auto* save = Find<QFileDialog>("sdImage");
    EXPECT_EQ(save->windowTitle(), "Vollständiges Abbild speichern");
    // value(1) is the second filter; on a shorter list it gives an empty string, so the check
    // fails instead of reading out of range.
    EXPECT_EQ(save->nameFilters().value(1), "Komprimierte Abbilder (*.zim)");
    // The level row that the save dialog holds beside the file type.
    EXPECT_EQ(save->findChild<QLabel*>("lblZimLevel")->text(), "Kompressionsstufe:");
    auto* levels = save->findChild<QComboBox*>("cbZimLevel");
    EXPECT_EQ(levels->itemText(0), "1 (am schnellsten)");
    // Items count from 0, so the row for level 9 has index 8.
    EXPECT_EQ(levels->itemText(8), "9 (kleinstes Abbild)");
    // The window is wide enough for the longer captions.
    EXPECT_EQ(Find<QCheckBox>("cbCapDestructive")->text(), "Daten nicht behalten (schneller)");
    // A widget narrower than its size hint would cut off its caption.
    for (const char* name : {"rbPhysical", "rbReadTest", "lblCapCompletedCycles",
                             "cbCapDestructive", "rbTillError", "rbManual"}) {
        auto* widget = Find(name);
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << name;
    }
}

TEST_F(GermanWindow, QuestionsMessagesAndTheLog) {
    // The unknown /START target brings up the error box while the window opens, so no click is
    // needed before the check.
    Open({"/START=/media/none"});
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Fehler");
    EXPECT_EQ(script->shown[0].text, "Laufwerk „/media/none“ nicht gefunden!");

    // From here a second window is used, and the count of 1 below covers only the question its
    // Start button raises.
    Open({"/ACCESS=2", "/ACTION=1"});
    script->answers = {QMessageBox::No};
    Find<QPushButton>("btnStart")->click();
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Warnung");
    EXPECT_TRUE(script->shown[0].text.startsWith(
        "Alle Daten auf dem Zielgerät werden bei diesem Test VERNICHTET!\n"));

    // Counting begins after the refused start, so the 1 expected below belongs to the run that was
    // answered with Yes.
    int finished = 0;
    QObject::connect(form.get(), &TfMain::runFinished, [&] { ++finished; });
    script->answers = {QMessageBox::Yes};
    Find<QPushButton>("btnStart")->click();
    // The result of the wait is not used: after a timeout the assertion on the next line fails.
    testing::WaitFor([&] { return finished > 0; });
    ASSERT_EQ(finished, 1);
    const QTextDocument* log = Find<QTextEdit>("reLog")->document();
    // The run's first line names action and target in German, then the error.
    EXPECT_TRUE(
        log->begin().text().startsWith("Schreib- und Lesetest (kleiner Mustersatz, ein "
                                       "voller Durchgang) auf "))
        << log->begin().text().toStdString();
    // Only fixed parts of the line are compared, since what stands between and after them varies
    // with the target and the run.
    EXPECT_TRUE(log->begin().text().contains(", gestartet ")) << log->begin().text().toStdString();
    EXPECT_TRUE(log->begin().next().text().startsWith("Datei- oder Gerätefehler: "))
        << log->begin().next().text().toStdString();
}

}  // namespace
}  // namespace drovask
