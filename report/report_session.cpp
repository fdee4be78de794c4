#include "report/report_session.h"

#include "images/image_kind.h"
#include "platform/host.h"
#include "report/report_file.h"
#include "run/exit_status.h"

namespace drovask {

TReportStart ReportStartOf(const TRunOptions& options, const std::vector<std::string>& switches,
                           const TReportTarget& target) {
    TReportStart start;
    start.programVersion = DROVASK_VERSION;
    start.startTime = IsoLocalTime();
    start.hostName = HostName();
    start.target = target;
    start.options = options;
    start.switches = switches;
    return start;
}

std::vector<std::string> FilesOfRun(const TRunOptions& options) {
    std::vector<std::string> files{options.target};
    if (!options.imageFile.empty()) {
        files.push_back(options.imageFile);
        files.push_back(SavedImageName(options.imageFile, options.compressed));
    }
    return files;
}

std::string FinishReport(const std::string& path, const TRunReport& report,
                         const TRunSummary& summary, const TDriveMap& map) {
    TReportEnd end;
    end.endTime = IsoLocalTime();
    end.summary = summary;
    end.exitStatus = ExitCodeOf(summary);
    return WriteReportFile(path, report.Json(end, &map));
}

}  // namespace drovask
