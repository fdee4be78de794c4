#pragma once
// Where the run report is written: checked before the run starts, written at its end
// under a temporary name in the same folder and then renamed, so that a reader never
// sees half a report and an older report stays whole until the new one is complete.
#include <string>
#include <vector>

namespace drovask {

// Empty when a report can be written at path now (its folder takes a new file, and
// path names nothing or a regular file that is none of the run's files inUse: its
// target, its image file); otherwise why not, as one line.
std::string ReportPathProblem(const std::string& path, const std::vector<std::string>& inUse = {});

// Writes text as the file path; empty when done, otherwise why not.
std::string WriteReportFile(const std::string& path, const std::string& text);

}  // namespace drovask
