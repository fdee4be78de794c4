#pragma once
// A run view that records what it was told and answers questions from a script.
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/run_events.h"
#include "engine/run_view.h"

namespace drovask {
// An event as a test failure shows it.
void PrintTo(const TRunEvent& event, std::ostream* out);
}  // namespace drovask

namespace drovask::testing {

struct LogLine {
    std::string text;
    uint32_t color = 0;
    bool operator==(const LogLine&) const = default;
};

struct Question {
    std::string text;
    std::string caption;
    TMsgIcon icon = TMsgIcon::Information;
    TMsgButtons buttons = TMsgButtons::Ok;
};

class RecordingView : public RunView {
  public:
    // Answers for the questions to come, in order; when none is left, defaultAnswer.
    std::deque<TMsgAnswer> answers;
    TMsgAnswer defaultAnswer = TMsgAnswer::No;

    // Runs at every ProcessMessages call: lets a test press "Stop" in the middle.
    std::function<void()> onProcessMessages;
    // Runs after every log line: lets a test press "Stop" between two passes.
    std::function<void(const std::string& text)> onLogLine;

    std::vector<LogLine> log;
    int clearLogCalls = 0;
    std::map<TLabel, std::string> labels;
    std::map<TLabel, std::vector<std::string>> labelHistory;
    int64_t progressMax = 0;
    int64_t progress = 0;
    std::vector<int64_t> progressMaxHistory;
    int64_t mapUnitsPerBlock = 0;
    std::vector<TColor> mapColors;  // the blocks as the map showed them last
    int mapChanges = 0;
    std::vector<bool> runningHistory;
    std::vector<TPage> pages;
    int processMessagesCalls = 0;
    std::vector<Question> questions;
    std::vector<std::string> replugPrompts;
    int refreshes = 0;
    std::vector<TRunEvent> events;

    // The events of one type, in order.
    std::vector<TRunEvent> EventsOf(TRunEventType type) const;
    // The failed chunks as (kind, from, to), in order: where the run found errors.
    struct FailedRange {
        TFailure failure = TFailure::Read;
        int64_t from = -1;
        int64_t to = -1;
        bool operator==(const FailedRange&) const = default;
    };
    std::vector<FailedRange> FailedRanges() const;

    // Log texts only, for comparing with a table of expected lines.
    std::vector<std::string> LogTexts() const;
    // Lines in red.
    std::vector<std::string> RedLines() const;
    // A run's log without the line that opens every run (action, target, start time)
    // and, for a run that opened its target, the line after the closing line (elapsed
    // time, average speeds). A test fails when either is not there as it must be.
    std::vector<LogLine> RunLines(bool opened = true) const;
    std::vector<std::string> RunTexts(bool opened = true) const;
    int CountColor(TColor color) const;

    void ClearLog() override {
        ++clearLogCalls;
        log.clear();
    }
    void AppendLog(const std::string& text, uint32_t color) override {
        log.push_back({text, color});
        if (onLogLine)
            onLogLine(text);
    }
    void SetLabel(TLabel label, const std::string& text) override {
        labels[label] = text;
        labelHistory[label].push_back(text);
    }
    void SetProgressMax(int64_t maximum) override {
        progressMax = maximum;
        progressMaxHistory.push_back(maximum);
    }
    void SetProgress(int64_t position) override { progress = position; }
    void DriveMapChanged(const TDriveMap& map) override;
    void SetRunning(bool running) override { runningHistory.push_back(running); }
    void ShowPage(TPage page) override { pages.push_back(page); }
    void ProcessMessages() override {
        ++processMessagesCalls;
        if (onProcessMessages)
            onProcessMessages();
    }
    TMsgAnswer MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                          TMsgButtons buttons) override;
    void ReplugPrompt(const std::string& text, const std::string& caption) override;
    void RefreshDeviceLists() override { ++refreshes; }
    void OnEvent(const TRunEvent& event) override { events.push_back(event); }
};

}  // namespace drovask::testing
