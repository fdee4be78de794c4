/*
 * Ties the report and the log to a run: gathers the facts a report opens with, refuses paths that
 * collide with the run, and writes the finished report. FilesOfRun lists what the run uses;
 * LogPathProblem and RunReportPathProblem hold a path against that list, then ask
 * OverwrittenFileSystemHolding whether it lies on a file system the run would overwrite. Both
 * checks belong before the run, as their messages say that nothing was done. FinishReport comes
 * last, once the summary and the map are final.
 */
#include "report/report_session.h"

#include "report/program_version.h"

#include <filesystem>

#include "engine/target_access.h"
#include "images/image_kind.h"
#include "platform/host.h"
#include "platform/storage.h"
#include "report/report_file.h"
#include "run/action_table.h"
#include "run/exit_status.h"
#include "run/storage_conflicts.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

TReportStart ReportStartOf(const TRunOptions& options, const std::vector<std::string>& switches,
                           const TReportTarget& target) {
    TReportStart start;
    start.programVersion = ProgramVersion();
    // The start time is the moment of this call, so the call belongs at the start of the run.
    start.startTime = IsoLocalTime();
    start.hostName = HostName();
    start.target = target;
    start.options = options;
    start.switches = switches;
    return start;
}

std::vector<std::string> FilesOfRun(const TRunOptions& options, const std::string& logFile) {
    // An empty target may stay in the list, because NameSameFile matches no empty name.
    std::vector<std::string> files{options.target};
    // The temporary file is emptied when the run starts and deleted when it ends.
    if (options.access == TAccessType::TempFile && !options.target.empty())
        files.push_back((std::filesystem::path(options.target) / kTempFileName).string());
    if (!options.imageFile.empty()) {
        files.push_back(options.imageFile);
        // The image is listed under the name given and under the one SavedImageName makes of it,
        // so a path equal to either is refused.
        files.push_back(SavedImageName(options.imageFile, options.compressed));
    }
    // A rescue reads its map at the start and replaces it as it goes.
    if (!options.mapFile.empty())
        files.push_back(options.mapFile);
    // What the run reads and writes on a loop device lives in its backing file.
    const TPathInfo target = DescribePath(options.target);
    TLoopBacking backing;
    // The backing file is looked up for the whole device, so a target such as loop0p1 is taken to
    // loop0 first.
    if (target.kind == TPathKind::BlockDevice &&
        LoopBackingOf(WholeDiskOf(target.blockDevice), backing))
        files.push_back(backing.file);
    // LogPathProblem passes no log file, since the log's path would otherwise match itself.
    if (!logFile.empty())
        files.push_back(logFile);
    return files;
}

namespace {

// The file system of the target that holds path, when the run writes to the target:
// it unmounts that file system first and overwrites it.
std::optional<TTargetFileSystem> OverwrittenFileSystemHolding(const std::string& path,
                                                              const TRunOptions& options) {
    // A console partition job with a newSystemId of 0 counts as one that only lists, and
    // MayWriteTarget is told so.
    const bool onlyLists = options.partitionJob.console && options.partitionJob.newSystemId == 0;
    // A run through a temporary file works inside the target's file system, so a log or report on
    // the same volume is no conflict.
    if (options.access == TAccessType::TempFile ||
        !MayWriteTarget(options.action, options.variant, onlyLists))
        return std::nullopt;
    return TargetFileSystemHolding(path, options.target);
}

}  // namespace

std::string LogPathProblem(const std::string& path, const TRunOptions& options) {
    for (const std::string& used : FilesOfRun(options))
        if (NameSameFile(path, used))
            return SafeFormat(Translate("tstLogFileInUse",
                                        "The log cannot be written to %s: the run uses that file."),
                              {path});
    if (const auto onTarget = OverwrittenFileSystemHolding(path, options))
        return SafeFormat(Translate("tstLogOnTarget",
                                    "The log file %s lies on %s (mounted at %s), a file system of "
                                    "the target; nothing was done."),
                          {path, onTarget->device, onTarget->mountPoint});
    return {};
}

std::string RunReportPathProblem(const std::string& path, const TRunOptions& options,
                                 const std::string& logFile) {
    // With the log in the list, the report cannot take the log's own file.
    if (std::string problem = ReportPathProblem(path, FilesOfRun(options, logFile));
        !problem.empty())
        return problem;
    if (const auto onTarget = OverwrittenFileSystemHolding(path, options))
        return SafeFormat(Translate("tstReportOnTarget",
                                    "The report %s lies on %s (mounted at %s), a file system of "
                                    "the target; nothing was done."),
                          {path, onTarget->device, onTarget->mountPoint});
    return {};
}

std::string FinishReport(const std::string& path, const TRunReport& report,
                         const TRunSummary& summary, const TDriveMap& map,
                         const std::string& exitReason) {
    TReportEnd end;
    end.endTime = IsoLocalTime();
    end.summary = summary;
    end.exitStatus = ExitCodeOf(summary);
    // A reason to exit raises a status below kExitFailed to it. A status already that high stays
    // as the summary gave it, and the reason is not added.
    if (!exitReason.empty() && end.exitStatus < kExitFailed) {
        end.exitStatus = kExitFailed;
        end.exitReason = exitReason;
    }
    return WriteReportFile(path, report.Json(end, &map));
}

}  // namespace drovask
