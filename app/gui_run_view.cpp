/*
 * Passes a run's output to the window as Qt signals, so the worker carries on without touching a
 * widget. Questions and the forms of interactive steps go through CallInGuiThread instead, because
 * the run needs their outcome before it can go on. Both paths test m_detached first, and the
 * blocking ones test it again in the window's thread.
 */
#include "app/gui_run_view.h"

#include "app/gui_call.h"
#include "engine/run_events.h"

namespace drovask {

// Cancel wherever the box offers it, No for YesNo, and Ok only where it is the sole button.
TMsgAnswer SafeAnswer(TMsgButtons buttons) {
    switch (buttons) {
        case TMsgButtons::Ok:
            return TMsgAnswer::Ok;
        case TMsgButtons::OkCancel:
        case TMsgButtons::YesNoCancel:
            return TMsgAnswer::Cancel;
        case TMsgButtons::YesNo:
            break;
    }
    return TMsgAnswer::No;
}

TGuiRunView::TGuiRunView(QObject* context, TAsk ask) : m_context(context), m_ask(std::move(ask)) {
    // A queued connection can carry only argument types known to the meta-object system; the
    // statics register them once per process.
    static const int registered = qRegisterMetaType<TDriveMapSnapshot>();
    static const int registeredEvent = qRegisterMetaType<TRunEvent>();
    (void)registered;
    (void)registeredEvent;
}

void TGuiRunView::ClearLog() {
    if (!m_detached)
        emit logCleared();
}

void TGuiRunView::AppendLog(const std::string& text, uint32_t color) {
    if (!m_detached)
        emit logAppended(QString::fromStdString(text), color);
}

void TGuiRunView::SetLabel(TLabel label, const std::string& text) {
    if (!m_detached)
        emit labelChanged(static_cast<int>(label), QString::fromStdString(text));
}

void TGuiRunView::SetProgressMax(int64_t maximum) {
    if (!m_detached)
        emit progressMaxChanged(maximum);
}

void TGuiRunView::SetProgress(int64_t position) {
    // Called after every chunk; only a new position is worth a trip to the window.
    if (m_detached || position == m_lastProgress)
        return;
    // Positions 5, 5, 6 in a row send two signals.
    m_lastProgress = position;
    emit progressChanged(position);
}

void TGuiRunView::DriveMapChanged(const TDriveMap& map) {
    if (!m_detached)
        emit driveMapChanged(SnapshotOf(map));
}

void TGuiRunView::OnEvent(const TRunEvent& event) {
    if (m_detached)
        return;
    // Speed figures go to the graph's signal only, so the verdict never receives them.
    if (event.type == TRunEventType::SpeedSeries)
        emit speedSeriesChanged(TSpeedGraphSeries{event.speeds});
    else
        emit runEvent(event);  // the window's verdict is made from these
}

void TGuiRunView::SetRunning(bool running) {
    // No real position is -1, so a new run's first position is sent even if it equals the last one
    // of the run before.
    m_lastProgress = -1;
    if (!m_detached)
        emit runningChanged(running);
}

void TGuiRunView::ShowPage(TPage page) {
    if (!m_detached)
        emit pageShown(static_cast<int>(page));
}

TMsgAnswer TGuiRunView::MessageBox(const std::string& text, const std::string& caption,
                                   TMsgIcon icon, TMsgButtons buttons) {
    if (m_detached)
        return SafeAnswer(buttons);
    return CallInGuiThread(
        m_context,
        [&]() -> TMsgAnswer {
            // Detach may have come while this call waited in the window's event queue.
            if (m_detached)
                return SafeAnswer(buttons);
            return m_ask(text, caption, icon, buttons);
        },
        SafeAnswer(buttons));
}

void TGuiRunView::RefreshDeviceLists() {
    if (!m_detached)
        emit refreshRequested();
}

bool TGuiRunView::RunInteractiveStep(TInteractiveStep& step) {
    // False means only that no form was added for this kind of step; a detached view still returns
    // true and leaves the step untouched.
    const TStepForms::TForm* form = m_forms.FormFor(step);
    if (form == nullptr)
        return false;
    if (m_detached)
        return true;
    CallInGuiThread(m_context, [&] {
        if (!m_detached)
            (*form)(step);
    });
    return true;
}

}  // namespace drovask
