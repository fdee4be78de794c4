#include "run/run_session.h"

#include <exception>

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_events.h"
#include "engine/run_view.h"
#include "report/report_session.h"
#include "run/drive_map_setup.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string UnexpectedErrorText(const std::exception_ptr& caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& error) {
        return SafeFormat(Translate("tstUnexpectedError", "Unexpected error: %s"),
                          {std::string(error.what())});
    } catch (...) {
    }
    return Translate("tstUnexpectedErrorUnnamed", "Unexpected error of an unknown kind.");
}

}  // namespace

TRunSession::TRunSession(TRunSetup setup, RunView& shown, TRunState& state, Clock& clock,
                         TRunBody body)
    : m_setup(std::move(setup)),
      m_shown(shown),
      m_state(state),
      m_clock(clock),
      m_body(body ? std::move(body)
                  : TRunBody([](const TRunOptions& options, TActionContext& context,
                                TRunSummary& summary) { RunTest(options, context, summary); })) {
    ConfigureDriveMap(m_map);
}

TRunSession::~TRunSession() {
    RequestStop();
    Join();
}

// The report may not replace a file of the run, nor the log be appended to one.
std::string TRunSession::PathProblem() const {
    if (m_setup.reporting)
        if (std::string problem =
                RunReportPathProblem(m_setup.reportPath, m_setup.options, m_setup.logPath);
            !problem.empty())
            return problem;
    if (!m_setup.logPath.empty())
        return LogPathProblem(m_setup.logPath, m_setup.options);
    return {};
}

bool TRunSession::Refuse(const std::string& problem) {
    if (problem.empty())
        return false;
    m_shown.AppendLog(problem, kLogRed);
    m_shown.ShowPage(TPage::Log);
    return true;
}

RunView& TRunSession::RunViewOf() {
    if (m_reporting)
        return *m_reporting;
    if (m_logged)
        return *m_logged;
    return m_shown;
}

TSessionStart TRunSession::Prepare() {
    // Refused before the question and before anything is touched.
    if (Refuse(PathProblem()))
        return TSessionStart::Refused;
    if (!m_setup.logPath.empty()) {
        std::optional<TLogFile> file = OpenRunLogFile(m_setup.logPath, m_shown);
        if (!file) {
            m_shown.ShowPage(TPage::Log);
            return TSessionStart::Refused;
        }
        m_logged.emplace(m_shown, std::move(*file));
    }
    if (m_setup.reporting) {
        m_report = std::make_unique<TRunReport>(
            ReportStartOf(m_setup.options, m_setup.switches, m_setup.target));
        m_reporting.emplace(m_logged ? static_cast<RunView&>(*m_logged) : m_shown, *m_report);
    }
    // The question goes through the log file's and the report's views, as every later one.
    if (!ConfirmStart(m_setup.options, m_setup.skipConfirmation, RunViewOf()))
        return TSessionStart::Declined;
    if (m_setup.chooseFiles) {
        m_setup.chooseFiles(m_setup.options);
        // A file chosen now must not be the report or the log either.
        if (Refuse(PathProblem()))
            return TSessionStart::Refused;
    }
    if (m_report)
        m_report->SetOptions(m_setup.options);
    return TSessionStart::Ready;
}

void TRunSession::Start(std::function<void(const TRunOutcome&)> onEnded) {
    m_ended = false;
    try {
        m_worker = std::jthread([this, onEnded = std::move(onEnded)] {
            Run();
            if (onEnded)
                onEnded(m_outcome);
            {
                const std::lock_guard lock(m_endMutex);
                m_ended = true;
            }
            m_endChanged.notify_all();
        });
    } catch (...) {
        // No thread for the run: it fails as a run does that cannot begin.
        TActionContext context{RunViewOf(), m_map, m_state, m_clock, m_stop.get_token()};
        EndAfterException(context, UnexpectedErrorText(std::current_exception()));
        FinishOutcome();
        if (onEnded)
            onEnded(m_outcome);
        {
            const std::lock_guard lock(m_endMutex);
            m_ended = true;
        }
        m_endChanged.notify_all();
    }
}

bool TRunSession::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_endMutex);
    return m_endChanged.wait_for(lock, timeout, [this] { return m_ended.load(); });
}

void TRunSession::Join() {
    if (m_worker.joinable())
        m_worker.join();
}

void TRunSession::Run() {
    TActionContext context{RunViewOf(), m_map, m_state, m_clock, m_stop.get_token()};
    try {
        m_body(m_setup.options, context, m_outcome.summary);
    } catch (...) {
        EndAfterException(context, UnexpectedErrorText(std::current_exception()));
    }
    m_map.OnChange = nullptr;
    FinishOutcome();
}

// The run ends as one whose action failed: its closing line names the error, the window
// becomes idle, and the report and the exit status say it failed.
void TRunSession::EndAfterException(TActionContext& context, const std::string& message) {
    TRunSummary& summary = m_outcome.summary;
    summary.last.Status = trWriteError;
    summary.last.Message = message;
    try {
        RunView& view = context.view;
        TRunEvent end;
        end.type = TRunEventType::Result;
        end.status = summary.last.Status;
        end.errors = summary.totalErrors;
        end.message = message;
        Report(end, context);
        view.SetLabel(TLabel::Stage, Translate("tstReady", "Ready"));
        view.SetProgress(0);
        view.SetRunning(false);
        view.ShowPage(TPage::Log);
    } catch (...) {
        // The views themselves failed: the outcome still says the run failed.
    }
}

void TRunSession::FinishOutcome() {
    TRunSummary& summary = m_outcome.summary;
    RunView& shown = m_logged ? static_cast<RunView&>(*m_logged) : m_shown;
    const bool logWhole = !m_logged || !m_logged->Failed();
    const std::string logIncomplete =
        logWhole ? std::string()
                 : SafeFormat(Translate("tstLogIncomplete",
                                        "Exit status 2: the log file %s misses lines of this run."),
                              {m_logged->Path()});
    if (m_report) {
        std::string problem;
        try {
            problem = FinishReport(m_setup.reportPath, *m_report, summary, m_map, logIncomplete);
        } catch (...) {
            problem = UnexpectedErrorText(std::current_exception());
        }
        if (!problem.empty()) {
            shown.AppendLog(problem, kLogRed);
            m_reportWritten = false;
        }
    }
    m_outcome.exitCode = ExitCodeOf(summary);
    // The device test is never stopped for its log or its report, but a run whose log or
    // report was not kept whole fails (unless it failed or was stopped already).
    if ((logWhole && m_reportWritten) || m_outcome.exitCode >= kExitFailed)
        return;
    m_outcome.exitCode = kExitFailed;
    if (!logWhole)
        m_outcome.lastLines.push_back(logIncomplete);
    if (!m_reportWritten)
        m_outcome.lastLines.push_back(SafeFormat(
            Translate("tstReportNotWritten", "Exit status 2: the report %s could not be written."),
            {m_setup.reportPath}));
}

}  // namespace drovask
