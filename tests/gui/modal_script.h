#pragma once
// Acts on the dialogs a test opens from a dialog under test, as a user would: it waits
// for the next modal window of the expected kind and runs the step on it.
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>

namespace drovask::testing {

class ModalScript : public QObject {
  public:
    ModalScript() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::Poll);
        m_timer.start();
    }

    // The step runs on the next visible modal window that is a Dialog.
    template <class Dialog>
    void Then(std::function<void(Dialog&)> step) {
        m_steps.push_back([step](QWidget* window) {
            auto* dialog = qobject_cast<Dialog*>(window);
            if (!dialog)
                return false;
            // Outside the poll: a step that opens the next dialog must not block the timer.
            QPointer<Dialog> target(dialog);
            QTimer::singleShot(0, dialog, [step, target] {
                if (target)
                    step(*target);
            });
            return true;
        });
    }

    bool Done() const { return m_steps.empty(); }

  protected:
    // A window that closes may come again for the next step, also before the next poll.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_last && event->type() == QEvent::Hide)
            m_last = nullptr;
        return false;
    }

  private:
    void Poll() {
        if (m_last && !m_last->isVisible())
            m_last = nullptr;  // closed: it may be shown again for the next step
        QWidget* window = QApplication::activeModalWidget();
        if (m_steps.empty() || !window || !window->isVisible() || window == m_last)
            return;
        m_last = window;
        window->installEventFilter(this);
        if (m_steps.front()(window))
            m_steps.pop_front();
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<std::function<bool(QWidget*)>> m_steps;
};

}  // namespace drovask::testing
