/*
 * Checks a report path and writes the report by way of a temporary file in the same folder. Both
 * entry points run TargetProblem first and then CreateTemporary: ReportPathProblem only learns
 * from it that the folder takes a new file and removes it again, while WriteReportFile fills,
 * syncs and closes it and renames it over the path. They share no state, so the path is examined
 * afresh at writing time. Each returns an empty string for success and a translated line
 * otherwise.
 */
#include "report/report_file.h"

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/file.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string FolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as run.json has no parent path; "." then names the current folder.
    return parent.empty() ? std::string(".") : parent.string();
}

// The longest file name most file systems take (NAME_MAX).
constexpr std::size_t kLongestName = 255;

// A new file beside path, never one that is there already (nor a link). Its name is the
// report's with a dot before and a number after; a long name is cut, so that every name
// the folder takes for the report also takes its temporary file.
TFile CreateTemporary(const std::string& path, std::string& temporary, int& error) {
    std::random_device random;
    const std::filesystem::path final(path);
    constexpr std::size_t kAdded = 1 + 1 + 6 + 4;  // ".", ".", the number, ".tmp"
    std::string base = final.filename().string();
    // The additions take 12 bytes, so 243 are left for the report's name: one of 250 bytes loses
    // its last 7. The cut counts bytes, not characters.
    if (base.size() + kAdded > kLongestName)
        base.resize(kLongestName - kAdded);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += base;
        name += ".";
        // The remainder is at most 999999, which keeps to the 6 digits counted in kAdded.
        name += std::to_string(random() % 1000000);
        name += ".tmp";
        temporary = (final.parent_path() / name).string();
        TFile file = TFile::Open(temporary, TFileOpen::CreateNew, error);
        // Only a name that is already taken is worth another number. Any other error is returned
        // at once with the unopened file, and after 100 taken names the caller gets an unopened
        // file too.
        if (file.IsOpen() || error != EEXIST)
            return file;
    }
    return {};
}

std::string CannotWriteIn(const std::string& folder, int error) {
    return SafeFormat(Translate("tstReportCannotWriteIn", "The report cannot be written in %s: %s"),
                      {folder, SystemErrorText(error)});
}

std::string CouldNotWrite(const std::string& path, int error) {
    return SafeFormat(Translate("tstReportWriteError", "The report could not be written to %s: %s"),
                      {path, SystemErrorText(error)});
}

}  // namespace

bool NameSameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    if (a.empty() || b.empty())
        return false;
    std::error_code error;
    // Compares the files themselves, so a hard link or a symbolic link to the same file matches.
    // It fails where a name does not exist yet, and the paths are compared instead.
    if (fs::equivalent(a, b, error))
        return true;
    const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
    // A path that could not be resolved is empty; without this test two such failures would count
    // as the same file.
    return !first.empty() && first == second;
}

namespace {

// Empty when path may be replaced by a report.
std::string TargetProblem(const std::string& path) {
    if (path.empty())
        return Translate("tstReportNeedsName", "The report needs a file name: /REPORT=FILE.json.");
    TFileStatus status;
    // The rename at the end would replace a link itself, not what it points at.
    if (ExamineFile(path, false, status) == 0 && status.type == TFileType::Link)
        return SafeFormat(Translate("tstReportIsLink",
                                    "The report %s is a symbolic link: it is not replaced. "
                                    "Name the file itself."),
                          {path});
    const int examined = ExamineFile(path, true, status);
    if (examined == 0 && status.type != TFileType::Regular)
        return SafeFormat(Translate("tstReportNotRegular",
                                    "The report cannot replace %s: it is no regular file."),
                          {path});
    // ENOENT is no problem here: the report simply does not exist yet.
    if (examined != 0 && examined != ENOENT)
        return CouldNotWrite(path, examined);
    return {};
}

}  // namespace

std::string ReportPathProblem(const std::string& path, const std::vector<std::string>& inUse) {
    if (std::string problem = TargetProblem(path); !problem.empty())
        return problem;
    for (const std::string& used : inUse)
        if (NameSameFile(path, used))
            return SafeFormat(Translate("tstReportInUse",
                                        "The report cannot replace %s: the run uses that file."),
                              {path});
    std::string temporary;
    int error = 0;
    TFile probe = CreateTemporary(path, temporary, error);
    if (!probe.IsOpen())
        return CannotWriteIn(FolderOf(path), error);
    probe.Close();
    RemoveFile(temporary);
    return {};
}

std::string WriteReportFile(const std::string& path, const std::string& text) {
    if (std::string problem = TargetProblem(path); !problem.empty())
        return problem;
    std::string temporary;
    int error = 0;
    TFile file = CreateTemporary(path, temporary, error);
    if (!file.IsOpen())
        return CannotWriteIn(FolderOf(path), error);
    file.Write(text.data(), static_cast<int64_t>(text.size()), error);
    if (error == 0)
        error = file.Sync();
    // Closes the file even after a failed write or sync, but keeps the earlier error, which is the
    // cause worth showing.
    if (const int closed = file.Close(); error == 0)
        error = closed;
    // The rename waits for a successful sync and close, so an older report is replaced only by a
    // complete one.
    if (error == 0)
        error = RenameFile(temporary, path);
    if (error != 0) {
        RemoveFile(temporary);
        return CouldNotWrite(path, error);
    }
    // The rename changes the folder rather than the file, so the folder needs a sync of its own
    // for the new name to last through a power cut.
    SyncFolder(FolderOf(path));
    return {};
}

}  // namespace drovask
