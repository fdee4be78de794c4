#pragma once
// A run with /REPORT=FILE.json, as the console and the window run it: the report's
// start before the run, its document written when the run has ended.
#include <string>
#include <vector>

#include "report/run_report.h"

namespace drovask {

class TDriveMap;

// The start of a report for the run of options on target (report/report_target.h):
// now, this host and this program's version.
TReportStart ReportStartOf(const TRunOptions& options, const std::vector<std::string>& switches,
                           const TReportTarget& target);

// The files the run of options uses, which its report must not replace: the target (and
// the temporary file on a volume), the image file, by the name a save gives it too, and the log
// file of /LOG when given.
std::vector<std::string> FilesOfRun(const TRunOptions& options, const std::string& logFile = {});

// Empty when the log file of /LOG may be path: none of the files the run of options
// reads or writes (the log would be appended to a disk image under test, or to the image
// of a load), and, for a run that writes to its target, not on a file system of the
// target (it keeps that file system busy); otherwise why not, as one line.
std::string LogPathProblem(const std::string& path, const TRunOptions& options);

// Empty when the report of the run of options may be written as path: ReportPathProblem
// with the run's files, and, for a run that writes to its target, not on a file system of
// the target, which the run unmounts and overwrites. Otherwise why not, as one line.
std::string RunReportPathProblem(const std::string& path, const TRunOptions& options,
                                 const std::string& logFile);

// Writes the report of the ended run as path; empty when done, otherwise why not.
// exitReason, when given, is why the run fails although its action did not (its log file
// misses lines): the report's exit status is then that of a failed run, as the console's.
std::string FinishReport(const std::string& path, const TRunReport& report,
                         const TRunSummary& summary, const TDriveMap& map,
                         const std::string& exitReason = {});

}  // namespace drovask
