#pragma once
// Answers the window's message boxes from a script, as a user would: it watches for a
// modal QMessageBox, records what it showed and presses the scripted button.
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

namespace drovask::testing {

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class MessageBoxScript : public QObject {
  public:
    MessageBoxScript();

    // Buttons to press, in order; once they are used up, defaultAnswer. NoButton
    // presses Enter instead, as a user who takes whatever the box offers.
    std::deque<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton defaultAnswer = QMessageBox::No;
    std::vector<ShownBox> shown;
    // While set and false, a box that is up is left unanswered (it is recorded).
    std::function<bool()> answerWhen;

  private:
    void Poll();
    QTimer m_timer;
};

}  // namespace drovask::testing
