#pragma once
// Finding a named component of a window or dialog in a test.
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QWidget>

namespace drovask::testing {

// The component called name under parent; a test failure names it when there is none.
template <class Widget = QWidget>
Widget* Find(const QObject& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << "no component " << name;
    return widget;
}

}  // namespace drovask::testing
