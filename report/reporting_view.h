/*
 * Lets a report listen to a run without the inner view having to know of it. Calls that show, ask
 * or drive something pass straight through, and their answers come back unaltered; OnEvent alone
 * branches, handing the same event to both sides.
 */
#pragma once
// A view in front of the run's own view: everything goes on to it unchanged, and
// every event also to the run report.
#include "engine/run_view.h"
#include "report/run_report.h"

namespace drovask {

// A virtual method added to RunView needs a forwarder here too, or the call will not reach the
// inner view.
class TReportingView : public RunView {
  public:
    TReportingView(RunView& inner, TRunReport& report) : m_inner(inner), m_report(report) {}

    void ClearLog() override { m_inner.ClearLog(); }
    void AppendLog(const std::string& text, uint32_t color) override {
        m_inner.AppendLog(text, color);
    }
    void SetLabel(TLabel label, const std::string& text) override { m_inner.SetLabel(label, text); }
    void SetProgressMax(int64_t maximum) override { m_inner.SetProgressMax(maximum); }
    void SetProgress(int64_t position) override { m_inner.SetProgress(position); }
    void DriveMapChanged(const TDriveMap& map) override { m_inner.DriveMapChanged(map); }
    void SetRunning(bool running) override { m_inner.SetRunning(running); }
    void ShowPage(TPage page) override { m_inner.ShowPage(page); }
    void ProcessMessages() override { m_inner.ProcessMessages(); }
    TMsgAnswer MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) override {
        return m_inner.MessageBox(text, caption, icon, buttons);
    }
    void ReplugPrompt(const std::string& text, const std::string& caption) override {
        m_inner.ReplugPrompt(text, caption);
    }
    bool RunInteractiveStep(TInteractiveStep& step) override {
        return m_inner.RunInteractiveStep(step);
    }
    void RefreshDeviceLists() override { m_inner.RefreshDeviceLists(); }
    // The report records the event first, so it already holds it when the inner view reacts.
    void OnEvent(const TRunEvent& event) override {
        m_report.OnEvent(event);
        m_inner.OnEvent(event);
    }

  private:
    // Both objects are only referred to, so they must outlive this view.
    RunView& m_inner;
    TRunReport& m_report;
};

}  // namespace drovask
