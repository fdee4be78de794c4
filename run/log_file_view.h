#pragma once
// A run view that also appends every log line to the run's log file (/LOG), with its
// local time, and passes everything on to the view the user sees. Every call of
// RunView is passed on: a new one must be added here too.
//
// The file also keeps each question and the answer it got, which the view the user sees
// shows as a box or a prompt. They are written with the run's next line: a run declined
// at its question writes nothing, and leaves the file as it was (or no file).
#include <optional>
#include <string>
#include <vector>

#include "engine/run_view.h"
#include "run/log_file.h"

namespace drovask {

class TLogFileView : public RunView {
  public:
    TLogFileView(RunView& shown, TLogFile file);

    void ClearLog() override { m_shown.ClearLog(); }  // the file keeps every run's lines
    void AppendLog(const std::string& text, uint32_t color) override;
    void SetLabel(TLabel label, const std::string& text) override { m_shown.SetLabel(label, text); }
    void SetProgressMax(int64_t maximum) override { m_shown.SetProgressMax(maximum); }
    void SetProgress(int64_t position) override { m_shown.SetProgress(position); }
    void DriveMapChanged(const TDriveMap& map) override { m_shown.DriveMapChanged(map); }
    void SetRunning(bool running) override { m_shown.SetRunning(running); }
    void ShowPage(TPage page) override { m_shown.ShowPage(page); }
    void ProcessMessages() override { m_shown.ProcessMessages(); }
    TMsgAnswer MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) override;
    void ReplugPrompt(const std::string& text, const std::string& caption) override {
        m_shown.ReplugPrompt(text, caption);
    }
    bool RunInteractiveStep(TInteractiveStep& step) override {
        return m_shown.RunInteractiveStep(step);
    }
    void RefreshDeviceLists() override { m_shown.RefreshDeviceLists(); }
    void OnEvent(const TRunEvent& event) override { m_shown.OnEvent(event); }

    // Whether a line could not be written: the file misses lines from there on.
    bool Failed() const { return m_failed; }
    const std::string& Path() const { return m_file.Path(); }

  private:
    // Writes one line to the file; false once a write failed.
    bool Write(const std::string& text);

    RunView& m_shown;
    std::vector<std::string> m_heldLines;  // a question and its answer, not written yet
    TLogFile m_file;
    bool m_failed = false;  // a write failed: said once, and nothing more is written
};

// Opens the log file of a run. When it cannot be opened the red line says why on
// view and the run must not start: nothing is returned.
std::optional<TLogFile> OpenRunLogFile(const std::string& path, RunView& view);

}  // namespace drovask
