#pragma once
// The passes of one run: the pass condition, the tally after each pass and the
// average speeds over the passes.
#include <cstdint>
#include <string>

#include "engine/clock.h"
#include "engine/event_report.h"
#include "engine/run_state.h"
#include "engine/run_view.h"
#include "engine/test_result.h"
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

    // startTick: when the pass began, if before now (the first pass of a read test
    // begins with the run).
    void StartPass(uint64_t startTick = 0) {
        m_context.state.PassStartTick = startTick != 0 ? startTick : m_context.clock.NowMs();
        m_bytesReadBefore = m_context.state.BytesRead;
        m_bytesWrittenBefore = m_context.state.BytesWritten;
        TRunEvent event;
        event.type = TRunEventType::PassStart;
        event.pass = m_summary.passesDone + 1;
        Report(event, m_context);
    }

    // passLine: whether the log tells the pass's end (PassEnd's passLine).
    void Bookkeeping(bool passLine = true) {
        m_summary.totalErrors += m_result.ErrorCount;
        m_lastErrorCount = m_result.ErrorCount;
        ++m_summary.passesDone;
        RunView& view = m_context.view;
        view.SetLabel(TLabel::CompletedCycles, std::to_string(m_summary.passesDone));
        view.SetLabel(TLabel::ErrorsFound, std::to_string(m_summary.totalErrors));
        m_readSpeed.AddPass(m_context.state.ReadSpeed);
        m_writeSpeed.AddPass(m_context.state.WriteSpeed);
        TRunEvent event;
        event.type = TRunEventType::PassEnd;
        event.pass = m_summary.passesDone;
        event.passLine = passLine;
        event.status = m_result.Status;
        event.errors = m_result.ErrorCount;
        event.message = m_result.Message;
        const TRunState& state = m_context.state;
        event.bytesRead = state.BytesRead - m_bytesReadBefore;
        event.bytesWritten = state.BytesWritten - m_bytesWrittenBefore;
        event.readSpeed = state.ReadSpeed;
        event.writeSpeed = state.WriteSpeed;
        const uint64_t passStart = state.PassStartTick;
        const uint64_t now = m_context.clock.NowMs();
        event.durationMs = passStart != 0 && now > passStart ? now - passStart : 0;
        m_bytesReadBefore = state.BytesRead;
        m_bytesWrittenBefore = state.BytesWritten;
        Report(event, m_context);
        view.ProcessMessages();
    }

    double AverageReadSpeed() const { return m_readSpeed.Average(); }
    double AverageWriteSpeed() const { return m_writeSpeed.Average(); }

  private:
    TTestResult& m_result;
    TRunSummary& m_summary;
    TActionContext& m_context;
    int32_t m_lastErrorCount = 0;
    int64_t m_bytesReadBefore = 0;  // the run's byte counts when the pass began
    int64_t m_bytesWrittenBefore = 0;
    TAverageSpeed m_readSpeed, m_writeSpeed;
};

}  // namespace drovask
