#pragma once
// The window's run view. The engine calls it on the run's worker thread; every call
// becomes a queued signal that the window handles in its own thread. Questions and the
// forms of interactive steps block the worker until the window's thread is done with them.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

#include "app/speed_graph.h"
#include "drivemap/drive_map_widget.h"
#include "engine/interactive_step.h"
#include "engine/run_events.h"
#include "engine/run_view.h"

namespace drovask {

class TGuiRunView : public QObject, public RunView {
    Q_OBJECT
  public:
    // Shows a message box in the GUI thread and returns the answer.
    using TAsk = std::function<TMsgAnswer(const std::string& text, const std::string& caption,
                                          TMsgIcon icon, TMsgButtons buttons)>;

    // context: the object whose thread shows the questions (the window).
    TGuiRunView(QObject* context, TAsk ask);

    // From now on questions get their safe answer at once, no form is shown (a step
    // keeps the safe outcome it was made with) and nothing more is sent: the window is
    // going away.
    void Detach() { m_detached = true; }

    // The form the window shows for steps of kind Step, a dialog run in the context's
    // thread. Added before any run starts.
    template <class Step>
    void AddForm(std::function<void(Step&)> form) {
        m_forms.Add<Step>(std::move(form));
    }

    void ClearLog() override;
    void AppendLog(const std::string& text, uint32_t color) override;
    void SetLabel(TLabel label, const std::string& text) override;
    void SetProgressMax(int64_t maximum) override;
    void SetProgress(int64_t position) override;
    void DriveMapChanged(const TDriveMap& map) override;
    void SetRunning(bool running) override;
    void ShowPage(TPage page) override;
    void ProcessMessages() override {}  // the window runs on its own thread
    TMsgAnswer MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) override;
    void RefreshDeviceLists() override;
    bool RunInteractiveStep(TInteractiveStep& step) override;
    void OnEvent(const TRunEvent& event) override;

  signals:
    void logCleared();
    void logAppended(const QString& text, uint color);
    void labelChanged(int label, const QString& text);
    void progressMaxChanged(qint64 maximum);
    void progressChanged(qint64 position);
    void driveMapChanged(const drovask::TDriveMapSnapshot& snapshot);
    void runningChanged(bool running);
    void pageShown(int page);
    void refreshRequested();
    void runEvent(const drovask::TRunEvent& event);
    void speedSeriesChanged(const drovask::TSpeedGraphSeries& series);

  private:
    QObject* m_context;
    TAsk m_ask;
    TStepForms m_forms;
    std::atomic<bool> m_detached{false};
    int64_t m_lastProgress = -1;
};

}  // namespace drovask

Q_DECLARE_METATYPE(drovask::TRunEvent)

namespace drovask {

// The answer that destroys nothing, for a question nobody can see.
TMsgAnswer SafeAnswer(TMsgButtons buttons);

}  // namespace drovask
