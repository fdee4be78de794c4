// Where the report goes: refused before the run where it cannot go, written whole or not
// at all at the end, an older report kept until the new one takes its place.
#include "report/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "report/report_session.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::TempDir;

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReportPath, IsRefusedWhereNoReportCanBeWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    const struct {
        const char* name;
        std::string path;
        std::string says;  // empty: accepted
    } cases[] = {
        {"new file", dir.File("run.json"), ""},
        {"older report", dir.File("old.json"), ""},
        {"missing folder", dir.File("none/run.json"),
         "The report cannot be written in " + dir.File("none") + ": No such file or directory"},
        {"a folder", dir.File("folder"),
         "The report cannot replace " + dir.File("folder") + ": it is no regular file."},
        {"a device", "/dev/null", "The report cannot replace /dev/null: it is no regular file."},
        {"no name", "", "The report needs a file name: /REPORT=FILE.json."},
    };
    std::ofstream(dir.File("old.json")) << "older";
    for (const auto& c : cases)
        EXPECT_EQ(ReportPathProblem(c.path), c.says) << c.name;
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"folder", "old.json"}))
        << "the check leaves nothing behind";
    EXPECT_EQ(testing::ReadWholeFile(dir.File("old.json")), "older");
}

// A report must never replace the disk image it reports on, nor the image a save makes.
TEST(ReportPath, IsRefusedWhereTheRunUsesTheFile) {
    TempDir dir;
    testing::CreateFile(dir.File("disk.img"), 4096);
    std::filesystem::create_symlink(dir.File("disk.img"), dir.File("link.img"));
    const std::vector<std::string> inUse = {dir.File("disk.img"), dir.File("saved.zim")};
    EXPECT_EQ(ReportPathProblem(dir.File("disk.img"), inUse),
              "The report cannot replace " + dir.File("disk.img") + ": the run uses that file.");
    EXPECT_NE(ReportPathProblem(dir.File("link.img"), inUse), "") << "through a link";
    EXPECT_NE(ReportPathProblem(dir.File("./saved.zim"), inUse), "") << "a file not made yet";
    EXPECT_EQ(ReportPathProblem(dir.File("run.json"), inUse), "");
}

// Neither the report nor the log may be a file the run empties, fills or deletes: the
// disk image under test, the image of a load or save, the temporary file on a volume
// (it was the report of an earlier run, emptied by the next one, and a log there was
// deleted with it at the end).
TEST(ReportPath, FilesOfTheRunAreRefusedForTheReportAndTheLog) {
    TempDir dir;
    const struct {
        const char* name;
        TRunOptions options;
        std::string file;  // of the run
    } cases[] = {
        {"the temporary file",
         testing::RunOptionsFor(TAccessType::TempFile, dir.Path(), TAction::WriteTest),
         dir.File("$drovask.tmp")},
        {"the temporary file, the mount point with its slash",
         testing::RunOptionsFor(TAccessType::TempFile, dir.Path() + "/", TAction::ReadTest),
         dir.File("$drovask.tmp")},
        {"the disk image",
         testing::RunOptionsFor(TAccessType::Physical, dir.File("disk.img"), TAction::WriteTest),
         dir.File("disk.img")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogPathProblem(c.file, c.options),
                  "The log cannot be written to " + c.file + ": the run uses that file.")
            << c.name;
        EXPECT_EQ(ReportPathProblem(c.file, FilesOfRun(c.options)),
                  "The report cannot replace " + c.file + ": the run uses that file.")
            << c.name;
        EXPECT_EQ(LogPathProblem(dir.File("run.log"), c.options), "") << c.name;
        EXPECT_EQ(
            ReportPathProblem(dir.File("run.json"), FilesOfRun(c.options, dir.File("run.log"))), "")
            << c.name;
    }
    const TRunOptions test =
        testing::RunOptionsFor(TAccessType::Physical, dir.File("disk.img"), TAction::WriteTest);
    EXPECT_NE(ReportPathProblem(dir.File("run.log"), FilesOfRun(test, dir.File("run.log"))), "")
        << "the report would replace the log";
}

TEST(ReportPath, AFolderThatTakesNoNewFileIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    EXPECT_EQ(ReportPathProblem(dir.File("run.json")),
              "The report cannot be written in " + dir.Path() + ": Permission denied");
    chmod(dir.Path().c_str(), 0700);
}

// A symbolic link is never replaced by the report, wherever it points (/dev/stdout
// points at the console's output: renamed over, the link itself would be gone); the
// check before the run and the write at its end both refuse it and leave it as it was.
TEST(ReportPath, ASymbolicLinkIsRefusedAndStays) {
    TempDir dir;
    std::ofstream(dir.File("old.json")) << "older";
    const struct {
        const char* name;
        std::string to;
    } cases[] = {
        {"to a report", dir.File("old.json")},
        {"dangling", dir.File("none.json")},
        {"to this process's output", "/proc/self/fd/1"},
    };
    for (const auto& c : cases) {
        const std::string link = dir.File("link.json");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.to, link);
        const std::string says =
            "The report " + link + " is a symbolic link: it is not replaced. Name the file itself.";
        EXPECT_EQ(ReportPathProblem(link), says) << c.name;
        EXPECT_EQ(WriteReportFile(link, "{}\n"), says) << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(link), c.to) << c.name;
    }
    EXPECT_EQ(testing::ReadWholeFile(dir.File("old.json")), "older");
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"link.json", "old.json"}));
}

TEST(ReportFile, ReplacesAnOlderReportWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("run.json");
    std::ofstream(path) << "an older report that is longer than the new one";
    EXPECT_EQ(WriteReportFile(path, "{}\n"), "");
    EXPECT_EQ(testing::ReadWholeFile(path), "{}\n");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"run.json"});
}

// Any name the folder takes for the report is taken, up to the longest one: the temporary
// file beside it must not need a longer name than the report (a 245-byte name was refused
// with "cannot be written in ." though the folder takes it).
TEST(ReportFile, TheLongestNameTheFolderTakesIsWritten) {
    TempDir dir;
    for (const std::size_t length : {240u, 245u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 5, 'r') + ".json";
        const std::string path = dir.File(name);
        EXPECT_EQ(ReportPathProblem(path), "");
        EXPECT_EQ(WriteReportFile(path, "{}\n"), "");
        EXPECT_EQ(testing::ReadWholeFile(path), "{}\n");
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{name}) << "a temporary file stayed";
        std::filesystem::remove(path);
    }
}

// Relative to the working folder, as a script names it.
TEST(ReportFile, ARelativeNameIsWrittenInTheWorkingFolder) {
    TempDir dir;
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    EXPECT_EQ(ReportPathProblem("run.json"), "");
    EXPECT_EQ(WriteReportFile("run.json", "{\"a\": 1}\n"), "");
    std::filesystem::current_path(was);
    EXPECT_EQ(testing::ReadWholeFile(dir.File("run.json")), "{\"a\": 1}\n");
}

TEST(ReportFile, AFolderGoneByTheEndIsSaidAndLeavesNothing) {
    TempDir dir;
    const std::string folder = dir.File("reports");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(ReportPathProblem(folder + "/run.json"), "");
    std::filesystem::remove(folder);
    EXPECT_EQ(WriteReportFile(folder + "/run.json", "{}"),
              "The report cannot be written in " + folder + ": No such file or directory");
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

}  // namespace
}  // namespace drovask
