#pragma once
// Where the run report is written: checked before the run starts, written at its end
// under a temporary name in the same folder and then renamed, so that a reader never
// sees half a report and an older report stays whole until the new one is complete.
#include <string>

namespace drovask {

// Empty when a report can be written at path now (its folder takes a new file, and
// path names nothing or a regular file); otherwise why not, as one line.
std::string ReportPathProblem(const std::string& path);

// Writes text as the file path; empty when done, otherwise why not.
std::string WriteReportFile(const std::string& path, const std::string& text);

}  // namespace drovask
