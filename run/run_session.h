#pragma once
// One run as the window and the console start it, from the checks of the report's and the
// log's paths to the exit status: the log file, the views layered over the front end's own
// (the log file's, then the report's), the destructive-data question, the run on its own
// worker thread, the report. The front ends keep what is theirs: the widgets or the terminal,
// their prompts, and what they show after the run.
//
// The run goes on a std::jthread of its own with a stop source of its own: "Stop", a stop
// signal or a closing window ask it to stop through RequestStop, which the run driver keeps
// for the whole run (a stop asked before the run began ends it at once). An exception that
// escapes the run ends it as a failed run with the exception's message, never the program.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/run_state.h"
#include "report/reporting_view.h"
#include "report/run_report.h"
#include "run/exit_status.h"
#include "run/log_file_view.h"
#include "run/run_options.h"
#include "run/run_test.h"

namespace drovask {

class Clock;
class RunView;

// What a session is asked to run, as the front end gathered it.
struct TRunSetup {
    TRunOptions options;
    bool skipConfirmation = false;  // /SURE
    std::string logPath;            // /LOG; empty: no log file
    bool reporting = false;         // /REPORT
    std::string reportPath;
    std::vector<std::string> switches;  // the command line, as the report names it
    TReportTarget target;               // what the lists know of the target
    // After the question, before the run: the window's dialog for the image file. The
    // paths of the report and the log are checked again against what it chose.
    std::function<void(TRunOptions&)> chooseFiles;
};

enum class TSessionStart {
    Ready,     // Start runs it
    Refused,   // a path the run may not use, or a log file that cannot be opened: said in red
    Declined,  // "No" to the question: nothing was touched
};

struct TRunOutcome {
    TRunSummary summary;
    TExitCode exitCode = kExitFailed;
    // A run whose log file missed lines or whose report could not be written has not kept
    // its promise: it fails, and these lines say which file is to blame.
    std::vector<std::string> lastLines;
};

// What runs the run: RunTest, or a test's own.
using TRunBody = std::function<void(const TRunOptions&, TActionContext&, TRunSummary&)>;

class TRunSession {
  public:
    // shown: the front end's own view; state and clock: the ones its timer reads.
    TRunSession(TRunSetup setup, RunView& shown, TRunState& state, Clock& clock,
                TRunBody body = nullptr);
    // Asks the run to stop and waits for its worker.
    ~TRunSession();
    TRunSession(const TRunSession&) = delete;
    TRunSession& operator=(const TRunSession&) = delete;

    // In the front end's thread: the checks, the log file, the views and the question.
    [[nodiscard]] TSessionStart Prepare();
    // After Ready: the run on its worker thread. onEnded is called there once the outcome
    // is complete (the report written), before Ended() becomes true.
    void Start(std::function<void(const TRunOutcome&)> onEnded = nullptr);

    // From any thread, also before Start.
    void RequestStop() { m_stop.request_stop(); }
    bool Ended() const { return m_ended; }
    // Waits at most timeout for the run's end; true when it has ended.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Waits for the worker; then the outcome is the run's.
    void Join();
    const TRunOutcome& Outcome() const { return m_outcome; }

    // The options as the run got them (with the image file chosen after the question).
    const TRunOptions& Options() const { return m_setup.options; }
    // The run's drive map; OnChange may be set before Start and is cleared when the run ends.
    TDriveMap& DriveMap() { return m_map; }
    // The log file's view, when /LOG gave one.
    const TLogFileView* LogFileView() const { return m_logged ? &*m_logged : nullptr; }

  private:
    std::string PathProblem() const;
    bool Refuse(const std::string& problem);
    RunView& RunViewOf();
    void Run();
    void EndAfterException(TActionContext& context, const std::string& message);
    void FinishOutcome();

    TRunSetup m_setup;
    RunView& m_shown;
    TRunState& m_state;
    Clock& m_clock;
    TRunBody m_body;
    TDriveMap m_map;
    std::optional<TLogFileView> m_logged;
    std::unique_ptr<TRunReport> m_report;
    std::optional<TReportingView> m_reporting;
    TRunOutcome m_outcome;
    bool m_reportWritten = true;

    std::stop_source m_stop;
    std::mutex m_endMutex;
    std::condition_variable m_endChanged;
    std::atomic<bool> m_ended{false};
    std::jthread m_worker;
};

}  // namespace drovask
