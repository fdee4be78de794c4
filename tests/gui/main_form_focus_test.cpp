// Focus: every stop that Tab reaches in the main window shows that it has the focus. The
// test walks the focus chain with the Tab key, as a keyboard user does, on each page of
// the map, log and legend, and compares each stop drawn with the focus and without it.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <set>
#include <string>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"

namespace drovask {
namespace {

std::string Describe(const QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " \"" +
           widget->objectName().toStdString() + "\"";
}

// A widget that only holds others: the focus belongs on the controls inside it.
bool PlainContainer(const QWidget* widget) {
    if (qobject_cast<const QTextEdit*>(widget))
        return false;  // a scroll area, but a control of its own
    return qobject_cast<const QAbstractScrollArea*>(widget) ||
           qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QSplitter*>(widget) ||
           qobject_cast<const QStackedWidget*>(widget) || qobject_cast<const QTabWidget*>(widget) ||
           widget->metaObject() == &QFrame::staticMetaObject ||
           widget->metaObject() == &QWidget::staticMetaObject;
}

class MainFormFocusTest : public testing::MainWindowTest {
  protected:
    void Open() {
        OpenWindow({"/ACCESS=2"}, testing::OneTestDisk("/dev/sdzz", 1 << 24));
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    static void PressTab() {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing has the focus";
        QTest::keyClick(focus, Qt::Key_Tab);
        testing::HandlePostedEvents();
    }

    // The stops Tab reaches from the current focus, once round the chain, each drawn with
    // the focus and, after the next Tab, without it.
    struct Stop {
        QWidget* widget;
        QImage focused;
        QImage unfocused;
    };
    std::vector<Stop> WalkTheChain() {
        std::vector<Stop> stops;
        std::set<QWidget*> seen;
        PressTab();
        for (int presses = 0; presses < 200; ++presses) {
            QWidget* widget = QApplication::focusWidget();
            if (!widget || seen.count(widget))
                break;
            seen.insert(widget);
            const QImage focused = widget->grab().toImage();
            PressTab();
            stops.push_back({widget, focused, widget->grab().toImage()});
        }
        return stops;
    }
};

TEST_F(MainFormFocusTest, EveryStopOfTheTabChainShowsTheFocus) {
    Open();
    auto* pages = Find<QTabWidget>("pcMain");
    std::set<std::string> reached;
    for (int page = 0; page < pages->count(); ++page) {
        SCOPED_TRACE(pages->widget(page)->objectName().toStdString());
        pages->setCurrentIndex(page);
        testing::HandlePostedEvents();
        const std::vector<Stop> stops = WalkTheChain();
        ASSERT_GT(stops.size(), 5u) << "Tab reached few stops";
        for (const Stop& stop : stops) {
            reached.insert(stop.widget->objectName().toStdString());
            EXPECT_FALSE(PlainContainer(stop.widget))
                << Describe(stop.widget) << " takes the focus, its controls should";
            EXPECT_NE(stop.focused, stop.unfocused)
                << Describe(stop.widget) << " looks the same with the focus and without it";
        }
    }
    // The walk went through the window, not round a corner of it.
    for (const char* control : {"btnStart", "cbDevice", "sbRedrives", "rbOnePass", "reLog"})
        EXPECT_TRUE(reached.count(control)) << "Tab never reached " << control;
}

}  // namespace
}  // namespace drovask
