#pragma once
// Components made with the object name by which the language file and the tests find them.
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace drovask {

template <class Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A push button with its caption and, where hint is given, its tool tip (both UTF-8).
QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint);

}  // namespace drovask
