#pragma once
// The run report: one JSON document per run that a script or a technician keeps. It
// is made from the run's events (the report observes them through a view), the
// options and target as the run was started, and the run's end: its summary, drive
// map and exit status. docs/report.md describes the document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_events.h"
#include "run/run_options.h"
#include "run/run_test.h"

namespace drovask {

class TDriveMap;

// What is known of the target before the run; empty texts are unknown.
struct TReportTarget {
    std::string path;
    std::string kind;  // "temporary-file", "volume", "disk" or "image-file"
    std::string vendor;
    std::string model;
    std::string serial;
    std::string bus;
    std::string label;
    std::string fileSystem;
    std::string mountPoint;
};

// The start of the run, as the program that runs it knows it.
struct TReportStart {
    std::string programVersion;
    std::string startTime;  // ISO 8601 with the offset from UTC
    std::string hostName;
    TReportTarget target;
    TRunOptions options;
    std::vector<std::string> switches;  // the arguments as given
};

// The end of the run.
struct TReportEnd {
    std::string endTime;
    TRunSummary summary;
    int exitStatus = 0;      // the console's exit status for this run
    std::string exitReason;  // why it is 2 although the action did not fail; empty: none
};

// The failure events a report holds at most: a run until stopped on a disk that fails
// everywhere would otherwise grow the report (and the memory it takes) without end.
// Those past it are counted only.
constexpr std::size_t kReportErrorRecords = 10000;

class TRunReport {
  public:
    explicit TRunReport(TReportStart start) : m_start(std::move(start)) {}

    // The options as the run was finally given them (an image file chosen after the
    // question).
    void SetOptions(const TRunOptions& options) { m_start.options = options; }

    // Every event of the run, in order.
    void OnEvent(const TRunEvent& event);

    // The document, as text; map: the run's drive map at its end, or none.
    std::string Json(const TReportEnd& end, const TDriveMap* map) const;

  private:
    struct TFailureRecord {
        int32_t pass = 0;
        TRunEvent event;
    };

    TReportStart m_start;
    int32_t m_pass = 0;  // the pass under way, 0 before the first
    std::vector<TRunEvent> m_passes;
    std::vector<TFailureRecord> m_failures;
    uint64_t m_failuresLeftOut = 0;
    std::vector<TRunEvent> m_questions;
    std::optional<TRescueTotals> m_rescue;  // a save: what it could read
    std::optional<TRunEvent> m_speedSeries;
    std::optional<TRunEvent> m_speedCheck;
    std::optional<TRunEvent> m_capacity;  // the capacity probe's verdict
};

// Now, as a report's times are written: 2026-12-22T10:30:57+01:00.
std::string IsoLocalTime();

}  // namespace drovask
