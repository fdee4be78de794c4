#pragma once
// What the tests of the main window share: the window opened on the offscreen platform
// with a script that answers its message boxes, counting the runs that finished. Header
// only: the tests that use it link the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QObject>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "discovery/device_lists.h"
#include "options/switches.h"
#include "tests/gui/find_widget.h"
#include "tests/gui/message_box_script.h"

namespace drovask::testing {

class MainWindowTest : public ::testing::Test {
  protected:
    // A new window on the switches and sources, shown, in place of the earlier one.
    void OpenWindow(std::vector<std::string> switches, TDeviceSources sources) {
        script = std::make_unique<MessageBoxScript>();
        runsFinished = 0;
        form = std::make_unique<TfMain>(TSwitches(std::move(switches)), std::move(sources));
        QObject::connect(form.get(), &TfMain::runFinished, [this] { ++runsFinished; });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    template <class Widget = QWidget>
    Widget* Find(const char* name) const {
        return testing::Find<Widget>(*form, name);
    }

    // A click as the user makes it: nothing happens on a disabled button. (Synthetic
    // mouse clicks in quick succession would count as double clicks.)
    void Click(const char* name) const { Find<QAbstractButton>(name)->click(); }

    // The window goes before the test's own members (its files, devices, scripts).
    void TearDown() override { form.reset(); }

    std::unique_ptr<MessageBoxScript> script;
    std::unique_ptr<TfMain> form;
    int runsFinished = 0;
};

}  // namespace drovask::testing
