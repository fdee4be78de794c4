#pragma once
// The passes of one run: the pass condition, the tally after each pass and the
// average speeds over the passes.
#include <cstdint>
#include <string>

#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_state.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/test_result.h"
#include "engine/translate.h"
#include "run/run_log_lines.h"
#include "run/run_test.h"

namespace drovask {

class PassLoop {
  public:
    PassLoop(TTestResult& result, TRunSummary& summary, TActionContext& context)
        : m_result(result), m_summary(summary), m_context(context) {}

    // A stop pressed after a pass ended starts no further pass: the run ends interrupted.
    bool ConditionHolds(int32_t passCount) {
        if (!PassConditionHolds(passCount, m_summary.passesDone, m_lastErrorCount, m_result.Status))
            return false;
        if (m_context.state.StopRequested) {
            m_result.Status = trInterrupted;
            return false;
        }
        return true;
    }

    void StartPass() { m_context.state.PassStartTick = m_context.clock.NowMs(); }

    void Bookkeeping() {
        m_summary.totalErrors += m_result.ErrorCount;
        m_lastErrorCount = m_result.ErrorCount;
        ++m_summary.passesDone;
        RunView& view = m_context.view;
        view.SetLabel(TLabel::CompletedCycles, std::to_string(m_summary.passesDone));
        view.SetLabel(TLabel::ErrorsFound, std::to_string(m_summary.totalErrors));
        m_readSpeed.AddPass(m_context.state.ReadSpeed);
        m_writeSpeed.AddPass(m_context.state.WriteSpeed);
        if (m_result.Status == trOk)
            view.AppendLog(
                SafeFormat(Translate("tstPassCompleted", "Pass #%d completed, %d errors found."),
                           {int64_t{m_summary.passesDone}, int64_t{m_result.ErrorCount}}),
                kLogBlack);
        view.ProcessMessages();
    }

    double AverageReadSpeed() const { return m_readSpeed.Average(); }
    double AverageWriteSpeed() const { return m_writeSpeed.Average(); }

  private:
    TTestResult& m_result;
    TRunSummary& m_summary;
    TActionContext& m_context;
    int32_t m_lastErrorCount = 0;
    TAverageSpeed m_readSpeed, m_writeSpeed;
};

}  // namespace drovask
