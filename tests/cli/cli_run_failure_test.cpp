// The console's part of a run that an exception ends: the run fails with the exception's
// message in its closing line and in the log file, the exit status is the one of a failed
// run, and the image and its lock are free for the next run.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "drivemap/drive_map.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

constexpr int64_t kImageSize = 4 * 1048576;

struct ConsoleRun {
    int exitCode = -1;
    std::string output;
};

ConsoleRun RunConsole(const std::vector<std::string>& arguments, const TRunBody& body) {
    ConsoleRun run;
    FILE* out = std::tmpfile();
    FILE* in = std::fopen("/dev/null", "r");
    TTerminal terminal;
    terminal.out = out;
    terminal.in = in;
    run.exitCode = RunCli(arguments, terminal, body);
    std::fflush(out);
    std::rewind(out);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        run.output.append(buffer, got);
    std::fclose(out);
    std::fclose(in);
    return run;
}

TEST(ConsoleRunFailure, AnExceptionThatEscapesTheRunFailsItWithItsMessage) {
    testing::TempDir dir;
    const std::string image = dir.File("disk.img"), log = dir.File("run.log");
    testing::CreateFile(image, kImageSize, 0x00, true);
    const std::vector<std::string> arguments = {"/ACCESS=2", "/ACTION=1", "/SURE",
                                                "/START=" + image, "/LOG=" + log};
    // The action throws as it marks its first block on the map.
    const ConsoleRun failed = RunConsole(
        arguments, [](const TRunOptions& options, TActionContext& context, TRunSummary& summary) {
            context.driveMap.OnChange = [](const TDriveMap&) {
                throw std::runtime_error("the map cannot be drawn");
            };
            RunTest(options, context, summary);
        });
    EXPECT_EQ(failed.exitCode, 2) << failed.output;
    const std::string closing = "Test fail: Unexpected error: the map cannot be drawn\n";
    EXPECT_NE(failed.output.find("\n" + closing), std::string::npos) << failed.output;
    EXPECT_NE(testing::ReadWholeFile(log).find(" " + closing), std::string::npos)
        << testing::ReadWholeFile(log);

    const ConsoleRun next = RunConsole(arguments, nullptr);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_NE(next.output.find("Test completed, total 0 errors found."), std::string::npos)
        << next.output;
}

}  // namespace
}  // namespace drovask
