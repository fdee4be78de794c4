/*
 * Polls every 10 ms from a timer that also fires inside a modal box's own event loop, so a box
 * that blocks its caller still gets recorded and answered.
 */
#include "tests/gui/message_box_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace drovask::testing {

MessageBoxScript::MessageBoxScript() {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxScript::Poll);
    m_timer.start();
}

void MessageBoxScript::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool())
        return;
    // While answerWhen holds the answer back, the same box is polled again; this flag keeps it at
    // one entry in shown.
    if (!box->property("recorded").toBool()) {
        box->setProperty("recorded", true);
        QPushButton* defaultButton = box->defaultButton();
        shown.push_back(
            {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
             defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton});
    }
    if (answerWhen && !answerWhen())
        return;
    // Marked before the press, since a handler run by it may spin the event loop and bring Poll
    // back to the same box.
    box->setProperty("answered", true);
    QMessageBox::StandardButton answer = defaultAnswer;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    if (answer == QMessageBox::NoButton) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &release);
        return;
    }
    // A box without the scripted button gets its safe one.
    QAbstractButton* button = nullptr;
    // Cancel is tried before No and Ok, so the least committing button wins.
    for (QMessageBox::StandardButton candidate :
         {answer, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok}) {
        if (!button)
            button = box->button(candidate);
    }
    if (button)
        button->click();
}

}  // namespace drovask::testing
