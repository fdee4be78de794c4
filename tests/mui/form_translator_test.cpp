// The form translator on a small window that holds one widget of every kind it knows.
#include "mui/form_translator.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>
#include <map>
#include <memory>

#include "mui/dict.h"
#include "mui/program_dictionary.h"
#include "tests/support/temp_dir.h"

// Builds a window in code, translates it from a German language file and reads the results back
// through Qt's own getters. The fixture writes the file, loads it into a dictionary and points the
// translator at it; each test then builds its own windows. Object names are the keys, which ties
// the names in TestWindow to the entries in kGerman. PrintTo belongs in the namespace of QString,
// where GoogleTest finds it by argument-dependent lookup and prints readable text for a failed
// comparison.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace drovask {
namespace {

// Returns its argument, so that a member can be created, named and stored in one initializer. The
// name is the key under which the translator looks up the widget's texts.
template <class Widget>
Widget* Named(Widget* widget, const char* name, const char* hint = "") {
    widget->setObjectName(QString::fromLatin1(name));
    if (auto* asWidget = qobject_cast<QWidget*>(widget))
        asWidget->setToolTip(QString::fromUtf8(hint));
    return widget;
}

// The window, as a designer would have built it.
struct TestWindow {
    // Has to be the first member: the widgets below take its address as their parent while they
    // are constructed. As parent it also owns and deletes them, so plain pointers are enough.
    QWidget form;
    QPushButton* btnOk = Named(new QPushButton("OK", &form), "btnOk", "Accept");
    QLabel* lblCap = Named(new QLabel("Caption", &form), "lblCap");
    QLabel* lblValue = Named(new QLabel("", &form), "lblValue");
    QCheckBox* cbCheck = Named(new QCheckBox("Check", &form), "cbCheck");
    QRadioButton* rbRadio = Named(new QRadioButton("Radio", &form), "rbRadio");
    QToolButton* sbTool = Named(new QToolButton(&form), "sbTool", "Refresh");
    QFrame* shShape = Named(new QFrame(&form), "shShape", "Shape hint");
    QScrollArea* sbScroll = Named(new QScrollArea(&form), "sbScroll");
    QTextEdit* reLog = Named(new QTextEdit(&form), "reLog");
    QSlider* tbSize = Named(new QSlider(&form), "tbSize", "Size");
    QProgressBar* pbBar = Named(new QProgressBar(&form), "pbBar", "Progress");
    QSpinBox* seCount = Named(new QSpinBox(&form), "seCount", "Count");
    QFileDialog* odFile = Named(new QFileDialog(&form, "Open image"), "odFile");
    QFileDialog* sdFile = Named(new QFileDialog(&form, "Save image"), "sdFile");
    QComboBox* cbItems = Named(new QComboBox(&form), "cbItems", "Items");
    QTabWidget* pcTabs = Named(new QTabWidget(&form), "pcTabs");
    // Created without a parent; addTab in the constructor hands the page to pcTabs and so gives it
    // an owner.
    QWidget* tsPage = Named(new QWidget, "tsPage");
    QStackedWidget* pcStack = Named(new QStackedWidget(&form), "pcStack");
    QWidget* tsHidden = Named(new QWidget, "tsHidden");
    QTreeWidget* lvTable = Named(new QTreeWidget(&form), "lvTable");
    // A dialog is a window even with a parent, so the translator sets its title from the outer
    // form but does not go on to the button inside it.
    QDialog* fChild = Named(new QDialog(&form), "fChild");
    QPushButton* btnInChild = Named(new QPushButton("Inside", fChild), "btnInChild");
    QFrame* Panel1 = Named(new QFrame(&form), "Panel1");
    QGroupBox* gbGroup = Named(new QGroupBox(" Group ", Panel1), "gbGroup");
    QLabel* lblDeep = Named(new QLabel("Deep", gbGroup), "lblDeep");
    QLabel* unnamed = new QLabel("Unnamed", &form);

    TestWindow() {
        form.setObjectName("fTest");
        form.setWindowTitle("Test window");
        sbTool->setText("");
        for (QFileDialog* dialog : {odFile, sdFile}) {
            // Comes before the other settings: Qt's own dialog keeps the filters itself, so
            // reading them back does not depend on the desktop's file dialog.
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            dialog->setNameFilters(
                {"Images (*.img)", "Compressed images (*.zim)", "All files (*)"});
            // Index 1 and not the first filter, so that a translation which replaced the list
            // without restoring the choice would show. The text must match a list entry, hence the
            // call after setNameFilters.
            dialog->selectNameFilter("Compressed images (*.zim)");
        }
        sdFile->setAcceptMode(QFileDialog::AcceptSave);
        cbItems->addItems({"one", "two", "three"});
        cbItems->setCurrentIndex(2);
        pcTabs->addTab(tsPage, "Page");
        tsHidden->setWindowTitle("Hidden page");
        pcStack->addWidget(tsHidden);
        lvTable->setHeaderLabels({"No.", "Size"});
        new QTreeWidgetItem(lvTable, QStringList{"1", "10 MB"});
        fChild->setWindowTitle("Child");
    }
};

// Entries end with a bare CR, and blanks before a key are trimmed. The literals are split after an
// escape such as \x9F because a hex escape takes in all hex digits that follow, so an e right
// after it would become part of the number. cbItems has no entry for index 1, so that item must
// keep its own text.
const char kGerman[] =
    "[Prefs]\rDefault=Deutsch\r[Deutsch]\r"
    "fTest=Testfenster\r fTest.hint=Fensterhinweis\r fTest.font.size=13\r"
    "btnOk=Einverstanden\r btnOk.hint=Annehmen\r btnOk.font=DejaVu Serif\r"
    "btnOk.font.size=twelve\r btnOk.font.charset=0\r"
    "lblCap=Beschriftung#13zweite Zeile\r"
    "cbCheck=Ankreuzen\r rbRadio=Auswahl\r sbTool=Werkzeug\r sbTool.hint=Auffrischen\r"
    "shShape.hint=Form\r sbScroll.hint=Rollen\r sbScroll.font.size=14\r reLog.hint=Protokoll\r"
    "tbSize.hint=Gr\xC3\xB6\xC3\x9F"
    "e\r pbBar.hint=Fortschritt\r seCount.hint=Anzahl\r"
    "odFile.title=Abbild \xC3\xB6"
    "ffnen\r"
    "odFile.filter=Abbilder (*.img)|Komprimierte Abbilder (*.zim)|Alle Dateien (*)\r"
    "sdFile.title=Abbild speichern\r"
    // The same filters as pairs of a description and its patterns.
    "sdFile.filter=Abbilder|*.img|Komprimierte Abbilder|*.zim|Alle Dateien|*\r"
    "cbItems[0]=eins\r cbItems[2]=drei\r cbItems.hint=Eintr\xC3\xA4ge\r"
    "pcTabs.hint=Reiter\r tsPage=Seite\r pcStack.hint=Stapel\r tsHidden=Verborgene Seite\r"
    "lvTable.columns[0]=Nr.\r lvTable.columns[1]=Gr\xC3\xB6\xC3\x9F"
    "e\r"
    "lvTable.items[0]=eins\r lvTable.items[0].subitems[0]=10 MB (zehn)\r"
    "fChild=Kind\r btnInChild=Drinnen\r"
    "Panel1.hint=Tafel\r gbGroup=Gruppe\r lblDeep=Tief\r\r";

class FormTranslator : public ::testing::Test {
  protected:
    FormTranslator() {
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before LoadLanguage reads it.
        std::ofstream(m_dir.File("de.lng"), std::ios::binary) << kGerman;
        // Manual choice without a handler stays with the Default entry, here Deutsch, whatever the
        // locale of the machine. It has to be set before the load, which makes the choice.
        m_dict.Translator().SetLangSelectType(lsManual);
        m_dict.LoadLanguage(m_dir.File("de.lng"), false);
        m_mui.Dictionary = &m_dict;
    }

    testing::TempDir m_dir;
    TDict m_dict;
    TMUI m_mui;
};

TEST_F(FormTranslator, EveryKindReceivesItsKeys) {
    TestWindow w;
    m_mui.TranslateForm(&w.form);

    EXPECT_EQ(w.form.windowTitle(), "Testfenster");
    EXPECT_EQ(w.form.toolTip(), "Fensterhinweis");
    EXPECT_EQ(w.form.font().pointSize(), 13);
    EXPECT_EQ(w.btnOk->text(), "Einverstanden");
    EXPECT_EQ(w.btnOk->toolTip(), "Annehmen");
    EXPECT_EQ(w.btnOk->font().family(), "DejaVu Serif");
    EXPECT_EQ(w.btnOk->font().pointSize(), 13);  // the window's: "twelve" is no size
    // The dictionary turns #13 into a CR, and the widget gets it as an LF.
    EXPECT_EQ(w.lblCap->text(), "Beschriftung\nzweite Zeile");
    EXPECT_EQ(w.cbCheck->text(), "Ankreuzen");
    EXPECT_EQ(w.rbRadio->text(), "Auswahl");
    EXPECT_EQ(w.sbTool->text(), "Werkzeug");
    EXPECT_EQ(w.sbTool->toolTip(), "Auffrischen");
    EXPECT_EQ(w.shShape->toolTip(), "Form");
    EXPECT_EQ(w.sbScroll->toolTip(), "Rollen");
    EXPECT_EQ(w.sbScroll->font().pointSize(), 14);
    EXPECT_EQ(w.reLog->toolTip(), "Protokoll");
    EXPECT_EQ(w.tbSize->toolTip(), "Gr\u00f6\u00dfe");
    EXPECT_EQ(w.pbBar->toolTip(), "Fortschritt");
    EXPECT_EQ(w.seCount->toolTip(), "Anzahl");
    EXPECT_EQ(w.odFile->windowTitle(), "Abbild \u00f6ffnen");
    EXPECT_EQ(w.sdFile->windowTitle(), "Abbild speichern");
    for (QFileDialog* dialog : {w.odFile, w.sdFile}) {
        // The entry of sdFile gives pairs, so Abbilder and *.img are joined to Abbilder (*.img)
        // and both dialogs end with the same list. The selected filter stays at index 1 under its
        // new text.
        EXPECT_EQ(
            dialog->nameFilters(),
            QStringList({"Abbilder (*.img)", "Komprimierte Abbilder (*.zim)", "Alle Dateien (*)"}));
        EXPECT_EQ(dialog->selectedNameFilter(), "Komprimierte Abbilder (*.zim)");
    }
    EXPECT_EQ(w.cbItems->itemText(0), "eins");
    EXPECT_EQ(w.cbItems->itemText(1), "two");
    EXPECT_EQ(w.cbItems->itemText(2), "drei");
    EXPECT_EQ(w.cbItems->currentIndex(), 2);
    EXPECT_EQ(w.cbItems->toolTip(), "Eintr\u00e4ge");
    EXPECT_EQ(w.pcTabs->toolTip(), "Reiter");
    EXPECT_EQ(w.pcTabs->tabText(0), "Seite");
    EXPECT_EQ(w.pcStack->toolTip(), "Stapel");
    EXPECT_EQ(w.tsHidden->windowTitle(), "Verborgene Seite");
    EXPECT_EQ(w.lvTable->headerItem()->text(0), "Nr.");
    EXPECT_EQ(w.lvTable->headerItem()->text(1), "Gr\u00f6\u00dfe");
    // items[0] itself names column 0, and subitems[0] names column 1.
    EXPECT_EQ(w.lvTable->topLevelItem(0)->text(0), "eins");
    EXPECT_EQ(w.lvTable->topLevelItem(0)->text(1), "10 MB (zehn)");
    EXPECT_EQ(w.fChild->windowTitle(), "Kind");
    EXPECT_EQ(w.btnInChild->text(), "Inside");  // a window of its own, translated by itself
    EXPECT_EQ(w.Panel1->toolTip(), "Tafel");
    EXPECT_EQ(w.gbGroup->title(), "Gruppe");
    EXPECT_EQ(w.lblDeep->text(), "Tief");
    EXPECT_EQ(w.unnamed->text(), "Unnamed");
    // No caption and no entry: the name, which the window overwrites with its value.
    EXPECT_EQ(w.lblValue->text(), "lblValue");
    // No hint and no entry: no tool tip rather than the key.
    EXPECT_EQ(w.lblCap->toolTip(), "");
}

TEST_F(FormTranslator, TaggedWidgetsAreLeftAlone) {
    TestWindow w;
    w.btnOk->setProperty("tag", 5);
    m_mui.IgnoreTag = 5;
    m_mui.TranslateForm(&w.form);
    EXPECT_EQ(w.btnOk->text(), "OK");
    EXPECT_EQ(w.btnOk->toolTip(), "Accept");
    EXPECT_FALSE(w.btnOk->testAttribute(Qt::WA_SetFont));  // the window's font, not its own
    EXPECT_EQ(w.cbCheck->text(), "Ankreuzen");             // tag 0

    TestWindow untagged;
    m_mui.IgnoreTag = 0;  // 0 leaves none alone, also those with tag 0
    m_mui.TranslateForm(&untagged.form);
    EXPECT_EQ(untagged.btnOk->text(), "Einverstanden");
}

TEST_F(FormTranslator, HandlerCanRefuseTheWindowButItsWidgetsGoOn) {
    TestWindow w;
    const QFont font = w.form.font();
    std::vector<QString> asked;
    // Asked before a component's texts are set; clearing process skips that component alone. The
    // handler refers to locals of this test, so m_mui must not translate again once the test body
    // has ended.
    m_mui.OnComponentTranslate = [&](TMUI&, QObject* component, bool& process) {
        asked.push_back(component->objectName());
        if (component == &w.form || component == w.rbRadio)
            process = false;
    };
    m_mui.TranslateForm(&w.form);
    EXPECT_EQ(w.form.windowTitle(), "Test window");
    EXPECT_EQ(w.form.toolTip(), "");
    EXPECT_EQ(w.form.font(), font);
    EXPECT_EQ(w.rbRadio->text(), "Radio");
    EXPECT_EQ(w.cbCheck->text(), "Ankreuzen");
    // Stops here if too few were asked, since the lines below index the vector. They also require
    // btnOk and lblCap to stay the first two widgets created.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], "fTest");  // the window first, then in the order of creation
    EXPECT_EQ(asked[1], "btnOk");
    EXPECT_EQ(asked[2], "lblCap");
}

TEST_F(FormTranslator, DialogsShareTheirButtonsEntries) {
    for (const char* dialogName : {"fPartitions", "fPartEdit"}) {
        // Keys hold the widget's name without the window's, so the one btnOk entry serves both
        // dialogs.
        QDialog dialog;
        dialog.setObjectName(dialogName);
        auto* ok = Named(new QPushButton("OK", &dialog), "btnOk");
        m_mui.TranslateForm(&dialog);
        EXPECT_EQ(ok->text(), "Einverstanden") << dialogName;
    }
}

TEST_F(FormTranslator, DialogsSpeakTheProgramsLanguage) {
    // An empty name leaves the choice to the locale. Prefs in this file holds only Default, so
    // whichever language that yields ends at the Deutsch section.
    InstallProgramDictionary("", m_dir.File("de.lng"));
    QDialog dialog;
    dialog.setObjectName("fPartEdit");
    auto* ok = Named(new QPushButton("OK", &dialog), "btnOk");
    TranslateWindow(&dialog);
    EXPECT_EQ(ok->text(), "Einverstanden");
    // The dictionary is shared by the whole program, so it must be gone before other tests run.
    RemoveProgramDictionary();
    TranslateWindow(&dialog);  // no dictionary: the texts stay
    EXPECT_EQ(ok->text(), "Einverstanden");
}

TEST(FormTranslatorWithoutDictionary, KeepsTheTextsAndListsTheKeys) {
    TestWindow w;
    TMUI mui;
    std::map<std::string, std::string> looked;
    TMUI::SetLookupListener([&](const std::string& key, const std::string& defaultText) {
        looked.emplace(key, defaultText);
    });
    mui.TranslateForm(&w.form);
    // The listener is static and refers to the local map, so it has to be taken off before the
    // test ends. The Translate calls below are no longer recorded.
    TMUI::SetLookupListener(nullptr);
    EXPECT_EQ(w.btnOk->text(), "OK");
    EXPECT_EQ(w.lblCap->toolTip(), "");
    EXPECT_EQ(mui.Translate("tstReady", std::string("Ready")), "Ready");
    EXPECT_EQ(mui.Translate("lblStage", std::string()), "lblStage");
    EXPECT_EQ(looked["fTest"], "Test window");
    EXPECT_EQ(looked["gbGroup"], " Group ");
    EXPECT_EQ(looked["cbItems[1]"], "two");
    EXPECT_EQ(looked["odFile.filter"], "Images (*.img)|Compressed images (*.zim)|All files (*)");
    EXPECT_EQ(looked["lvTable.items[0].subitems[0]"], "10 MB");
    EXPECT_EQ(looked["tsHidden"], "Hidden page");
    // Uses count, because reading with square brackets would add the missing key.
    EXPECT_EQ(looked.count("btnInChild"), 0u);
}

}  // namespace
}  // namespace drovask
