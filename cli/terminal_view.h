#pragma once
// The run view of the console: log lines as they come (red on a terminal), a live
// progress line on a terminal, questions answered at a y/N prompt.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/interactive_step.h"
#include "engine/run_view.h"

namespace drovask {

class Clock;
struct TRunState;

struct TTerminal {
    FILE* out = stdout;
    FILE* in = stdin;
    bool outIsTerminal = false;
    bool inIsTerminal = false;
};

class TerminalView : public RunView {
  public:
    TerminalView(TTerminal terminal, TRunState& state, Clock& clock);

    void ClearLog() override {}
    void AppendLog(const std::string& text, uint32_t color) override;
    void SetLabel(TLabel label, const std::string& text) override;
    void SetProgressMax(int64_t maximum) override { m_progressMax = maximum; }
    void SetProgress(int64_t position) override { m_progress = position; }
    void DriveMapChanged(const TDriveMap& map) override;
    void SetRunning(bool running) override;
    void ShowPage(TPage) override {}
    // Redraws the progress line. A stop signal reaches the run through its session.
    void ProcessMessages() override;
    TMsgAnswer MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) override;
    void ReplugPrompt(const std::string& text, const std::string& caption) override;
    void RefreshDeviceLists() override {}

    // The console's form for steps of kind Step: it runs on the terminal in the run's
    // own thread, after the progress line is cleared. Added before the run starts.
    template <class Step>
    void AddForm(std::function<void(Step&)> form) {
        m_forms.Add<Step>(std::move(form));
    }
    bool RunInteractiveStep(TInteractiveStep& step) override;

    // The map as rows of one character per block, with its legend.
    void PrintDriveMap(const TDriveMap& map);

  private:
    void ClearProgressLine();
    void DrawProgressLine();
    std::string ReadAnswerLine();

    TTerminal m_terminal;
    TStepForms m_forms;
    TRunState& m_state;
    Clock& m_clock;
    std::string m_stage;
    int64_t m_progressMax = 0;
    int64_t m_progress = 0;
    bool m_running = false;
    bool m_progressShown = false;
    uint64_t m_lastDraw = 0;
};

}  // namespace drovask
