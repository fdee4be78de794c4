// The window's size: a taller window gives its height to the action box, so that every
// action shows without scrolling; a saved size larger than the screen is cut down to it;
// the title, the console's --version and the package name one version.
#include "app/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <memory>
#include <string>

#include "app/palette_colors.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/process.h"

namespace drovask {
namespace {

using testing::WaitFor;

class MainFormLayoutTest : public ::testing::Test {
  protected:
    void TearDown() override {
        form.reset();
        Settings().clear();  // the next test opens at the designed size
    }

    static QSettings Settings() {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Drovask"),
                         QStringLiteral("drovask"));
    }

    void Open() {
        form = std::make_unique<TfMain>(TSwitches({"/ACCESS=2"}),
                                        testing::OneTestDisk("/dev/sdzz", 1 << 24));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    QScrollArea* ActionBox() const {
        return form->findChild<QScrollArea*>(QStringLiteral("sbActionType"));
    }

    // Every action button lies whole inside the action box's visible part.
    bool EveryActionShows() const {
        const QWidget* viewport = ActionBox()->viewport();
        for (QRadioButton* button : ActionBox()->widget()->findChildren<QRadioButton*>()) {
            const QPoint top = button->mapTo(viewport, QPoint(0, 0));
            if (top.y() < 0 || top.y() + button->height() > viewport->height())
                return false;
        }
        return true;
    }

    std::unique_ptr<TfMain> form;
};

TEST_F(MainFormLayoutTest, ATallerWindowShowsEveryActionWithoutScrolling) {
    Open();
    const QSize designed = form->size();
    const int boxHeight = ActionBox()->height();
    // At the designed size the action box scrolls, as designed.
    EXPECT_GT(ActionBox()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(EveryActionShows());

    form->resize(designed.width(), designed.height() + 400);
    ASSERT_TRUE(WaitFor([&] { return form->size().height() == designed.height() + 400; }));
    ASSERT_TRUE(WaitFor([&] { return ActionBox()->verticalScrollBar()->maximum() == 0; }))
        << "the action box still scrolls in a window " << form->height() << " pixels high";
    EXPECT_TRUE(EveryActionShows());
    EXPECT_GE(ActionBox()->height(), boxHeight + 200) << "the extra height went elsewhere";
}

// A size saved on a larger screen (or at another scale) would put "Start!" and "Stop"
// off this one: the window opens within the screen's available area.
TEST_F(MainFormLayoutTest, ASavedSizeLargerThanTheScreenIsCutToIt) {
    Settings().setValue(QStringLiteral("window/size"), QSize(9000, 7000));
    Open();
    const QSize available = form->screen()->availableGeometry().size();
    EXPECT_LE(form->width(), available.width());
    EXPECT_LE(form->height(), available.height());
    EXPECT_GE(form->width(), form->minimumWidth());
    EXPECT_GE(form->height(), form->minimumHeight());

    // A size that fits is kept.
    form.reset();
    const QSize fits(700, 500);
    Settings().setValue(QStringLiteral("window/size"), fits);
    Open();
    EXPECT_EQ(form->size(), fits.expandedTo(form->minimumSize()));
}

// On a dark palette the navy values, the log's black and red lines would be unreadable:
// each fixed colour takes a light counterpart of the same hue; a light palette keeps them.
TEST_F(MainFormLayoutTest, ADarkPaletteGetsLightCounterpartsOfTheFixedColours) {
    const QPalette light = QApplication::palette();
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{light};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? DarkPalette() : light);
        Open();
        const QColor value = form->findChild<QLabel*>(QStringLiteral("lblErrorsFound"))
                                 ->palette()
                                 .color(QPalette::Active, QPalette::WindowText);
        if (dark) {
            EXPECT_GE(value.lightnessF(), 0.7) << value.name().toStdString();
            EXPECT_EQ(value.hslHue(), QColor(0, 0, 128).hslHue());
        } else {
            EXPECT_EQ(value, QColor(0, 0, 128));
        }
        const QPalette shown = QApplication::palette();
        for (const QColor designed : {QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 0)}) {
            const QColor on = ShownColor(designed, shown);
            if (dark)
                EXPECT_GE(on.lightnessF(), 0.7) << designed.name().toStdString();
            else
                EXPECT_EQ(on, designed);
        }
        form.reset();
    }
}

TEST_F(MainFormLayoutTest, TheTitleAndTheConsoleNameTheBuildsVersion) {
    Open();
    const std::string version = DROVASK_PROJECT_VERSION;
    EXPECT_EQ(form->windowTitle().toStdString(), "Drovask " + version);
    const testing::ProcessResult cli = testing::RunProgram({DROVASK_CLI_PATH, "--version"});
    EXPECT_EQ(cli.exitCode, 0);
    EXPECT_EQ(cli.output, "Drovask " + version + "\n");
}

}  // namespace
}  // namespace drovask
