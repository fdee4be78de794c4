// The window on a small screen: 1280 x 960 pixels at a scale of 2, so 640 x 480 logical
// pixels (the test's environment sets the offscreen screen and QT_SCALE_FACTOR). The
// window fits the screen in every shipped language, "Start!" and "Stop" lie on it and
// take a click, and every option can be scrolled into view; a size and a split saved on
// a larger screen change none of that.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "mui/mem_ini.h"
#include "mui/program_dictionary.h"
#include "tests/gui/find_widget.h"
#include "tests/gui/gui_test_support.h"

namespace drovask {
namespace {

using testing::Find;

const QSize kLogicalScreen(640, 480);

QSettings Settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Drovask"),
                     QStringLiteral("drovask"));
}

// The languages of the shipped file, by the names [Prefs] gives them.
std::vector<std::string> ShippedLanguages() {
    TMemIni file;
    file.LoadFromFile(DROVASK_SOURCE_DIR "/drovask.lng");
    std::vector<std::string> languages;
    for (const std::string& line : file.SectionLines("Prefs")) {
        const std::string name = line.substr(0, line.find('='));
        if (name != "Default")
            languages.push_back(name);
    }
    return languages;
}

class SmallScreenWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_EQ(screen->availableGeometry().size(), kLogicalScreen)
            << "the test runs on an offscreen screen of 1280 x 960 pixels at a scale of 2";
    }

    void TearDown() override {
        form.reset();
        RemoveProgramDictionary();
        Settings().clear();
    }

    void Open(const std::string& language) {
        if (!language.empty())
            InstallProgramDictionary(language, DROVASK_SOURCE_DIR "/drovask.lng");
        form = std::make_unique<TfMain>(TSwitches({"/ACCESS=2"}),
                                        testing::OneTestDisk("/dev/sdzz", 1 << 24));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        testing::HandlePostedEvents();
    }

    QRect Available() const { return form->screen()->availableGeometry(); }

    // The button lies whole on the screen and in the window's visible part, and a click
    // at its middle reaches it (no other widget covers it).
    void ExpectOnScreenAndClickable(const char* name) const {
        SCOPED_TRACE(name);
        auto* button = Find<QPushButton>(*form, name);
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(Available().contains(onScreen))
            << "at " << onScreen.x() << "," << onScreen.y() << " size " << onScreen.width() << "x"
            << onScreen.height();
        EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << "partly hidden";
        EXPECT_EQ(form->childAt(form->mapFromGlobal(onScreen.center())), button);
    }

    void ExpectTheWindowFits() const {
        EXPECT_LE(form->width(), Available().width());
        EXPECT_LE(form->height(), Available().height());
        EXPECT_LE(form->minimumWidth(), Available().width());
        EXPECT_LE(form->minimumHeight(), Available().height());
        ExpectOnScreenAndClickable("btnStart");
        ExpectOnScreenAndClickable("btnStop");
    }

    std::unique_ptr<TfMain> form;
};

TEST_F(SmallScreenWindow, FitsTheScreenInEveryLanguageWithStartAndStopOnIt) {
    std::vector<std::string> languages = ShippedLanguages();
    ASSERT_FALSE(languages.empty());
    languages.insert(languages.begin(), "");  // the built-in texts
    for (const std::string& language : languages) {
        SCOPED_TRACE(language.empty() ? "built-in" : language);
        Open(language);
        ExpectTheWindowFits();
        form.reset();
        RemoveProgramDictionary();
    }
}

// Each control of the options can be scrolled into view whole: the column scrolls where
// the window has no room for it.
TEST_F(SmallScreenWindow, EveryOptionCanBeScrolledIntoView) {
    Open("German");  // longer captions than the built-in ones
    auto* options = Find<QScrollArea>(*form, "sbOptions");
    ASSERT_NE(options, nullptr);
    auto* actionBox = Find<QScrollArea>(*form, "sbActionType");
    std::vector<QWidget*> controls;
    for (QWidget* widget : options->widget()->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QSpinBox*>(widget);
        // The action box scrolls its own buttons; it is brought into view as one.
        if (control && !actionBox->isAncestorOf(widget))
            controls.push_back(widget);
    }
    controls.push_back(actionBox);
    ASSERT_GT(controls.size(), 8u);
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        // What the control needs to show itself (a layout may stretch it further).
        const QSize minimum =
            control->minimumSize().isNull() ? control->minimumSizeHint() : control->minimumSize();
        const QRect part(control->mapTo(options->widget(), QPoint(0, 0)),
                         minimum.boundedTo(control->size()));
        options->ensureVisible(part.center().x(), part.center().y(), part.width() / 2 + 1,
                               part.height() / 2 + 1);
        testing::HandlePostedEvents();
        const QRect inWindow(control->mapTo(form.get(), QPoint(0, 0)), part.size());
        const QRect shown(options->mapTo(form.get(), QPoint(0, 0)), options->viewport()->size());
        EXPECT_TRUE(shown.contains(inWindow))
            << control->width() << "x" << control->height() << " at " << inWindow.x() << ","
            << inWindow.y() << "; the options show " << shown.width() << "x" << shown.height();
    }
}

// A window closed on a larger screen, or with the options' side pulled wide, and the
// splitter moved to either end: the buttons stay on the screen.
TEST_F(SmallScreenWindow, ASizeOrSplitFromALargerScreenAndEitherEndOfTheSplitter) {
    QSplitter wide;
    wide.addWidget(new QWidget);
    wide.addWidget(new QWidget);
    wide.resize(1300, 100);
    wide.setSizes({1100, 200});
    Settings().setValue(QStringLiteral("window/size"), QSize(1300, 900));
    Settings().setValue(QStringLiteral("window/splitter"), wide.saveState());
    Open("");
    ExpectTheWindowFits();

    // The user drags the splitter's handle to the window's left and right edges.
    auto* splitter = Find<QSplitter>(*form, "spMain");
    QWidget* handle = splitter->handle(1);
    for (const int edge : {form->width(), 0}) {
        SCOPED_TRACE(edge == 0 ? "dragged to the left" : "dragged to the right");
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, handle->mapFrom(form.get(), QPoint(edge, grip.y())));
        QTest::mouseRelease(handle, Qt::LeftButton, {},
                            handle->mapFrom(form.get(), QPoint(edge, grip.y())));
        testing::HandlePostedEvents();
        ExpectTheWindowFits();
        EXPECT_GT(splitter->sizes()[0], 0) << "the options went out of sight";
        EXPECT_GT(splitter->sizes()[1], 0) << "the map and the log went out of sight";
    }
}

}  // namespace
}  // namespace drovask
