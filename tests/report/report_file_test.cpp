// Where the report goes: refused before the run where it cannot go, written whole or not
// at all at the end, an older report kept until the new one takes its place.
#include "report/report_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

TEST(ReportPath, AFolderThatTakesNoNewFileIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    EXPECT_EQ(ReportPathProblem(dir.File("run.json")),
              "The report cannot be written in " + dir.Path() + ": Permission denied");
    chmod(dir.Path().c_str(), 0700);
}

TEST(ReportFile, ReplacesAnOlderReportWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.File("run.json");
    std::ofstream(path) << "an older report that is longer than the new one";
    EXPECT_EQ(WriteReportFile(path, "{}\n"), "");
    EXPECT_EQ(testing::ReadWholeFile(path), "{}\n");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"run.json"});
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
