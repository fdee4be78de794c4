// The console program, run as a user runs it: switches in, log and exit status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "images/zim_format.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CreateFile;
using testing::ProcessResult;
using testing::RunProgram;
using testing::TempDir;

constexpr int64_t kImageSize = 4 * 1048576;

// Puts the program's path in front and runs it. interruptWhen is a piece of output at which the
// run gets interrupted, for runs with no end of their own; left empty, the run goes to its end.
ProcessResult Cli(std::vector<std::string> arguments, const std::string& interruptWhen = {},
                  const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), DROVASK_CLI_PATH);
    return RunProgram(arguments, interruptWhen, environment);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether text has the shape: "@" stands for one digit, "~" for a number (digits with
// "." and ","), a "*" at the end for anything; every other character for itself.
bool HasShape(const std::string& text, const std::string& shape) {
    // The bounds check makes a text shorter than its shape fail instead of being read past its
    // end. The cast is needed because isdigit is undefined for negative char values, which bytes
    // above 7Fh can be.
    const auto digit = [&](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    };
    std::size_t at = 0;
    for (std::size_t s = 0; s < shape.size(); ++s) {
        // A star matches an empty rest too. Anywhere but at the end of the shape it falls through
        // to the last branch and stands for itself.
        if (shape[s] == '*' && s + 1 == shape.size())
            return true;
        if (shape[s] == '@') {
            if (!digit(at))
                return false;
            ++at;
        } else if (shape[s] == '~') {
            // Takes as many characters as it can and gives none back: "~ MB/s" matches "12.5
            // MB/s", while a shape with a dot or digit right after "~" could not match. At least
            // one character must be taken, and a lone "." is enough.
            const std::size_t from = at;
            while (digit(at) || (at < text.size() && (text[at] == '.' || text[at] == ',')))
                ++at;
            if (at == from)
                return false;
        } else if (at >= text.size() || text[at++] != shape[s]) {
            return false;
        }
    }
    // Text left over after the shape is used up is a mismatch, so a shape without a final star
    // describes the whole text.
    return at == text.size();
}

TEST(Cli, BadUsageExitsWith64AndSaysWhy) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"/ACCESS=2", "/ACTION=1"}, "No target"},
        {{"/ACCESS=7", "/START=/tmp"}, "/ACCESS must be"},
        {{"/ACCESS=2", "/ACTION=9", "/START=/tmp"}, "/ACTION must be"},
        {{"/ACCESS=1", "/ACTION=2", "/START=/tmp"}, "works on a whole disk only"},
        {{"/ACCESS=2", "/ACTION=2", "/NEWPART=NTFS", "/START=/tmp"}, "/NEWPART must be"},
        {{"/ACCESS=2", "/ACTION=2", "/NEWPART=FAT32,BOOT", "/START=/tmp"}, "/NEWPART must be"},
        {{"/ACCESS=2", "/ACTION=0", "/NEWPART=FAT32", "/START=/tmp"}, "/NEWPART belongs"},
        {{"/ACCESS=1", "/ACTION=4", "/START=/tmp"}, "need the image file"},
        {{"/ACCESS=0", "/ACTION=0", "/START=/tmp"}, "only the write and read test"},
        {{"/ACCESS=2", "/ACTION=3", "/START=/tmp"}, "need the image file: /FILE"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Cli(c.arguments);
        EXPECT_EQ(result.exitCode, 64) << c.arguments.back();
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
    const ProcessResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.output, "/ACCESS=n"));
    EXPECT_TRUE(Contains(help.output, "/LOG=file"));
    // The actions' lines, made from their table, stand between /ACCESS and /NEWPART.
    EXPECT_TRUE(Contains(help.output,
                         "or a disk image file\n"
                         "  /ACTION=n     0 read stability test (the default), "))
        << help.output;
    EXPECT_TRUE(Contains(help.output,
                         "6 capacity check, 7 speed check: sequential and\n"
                         "                random speeds and the card classes they "
                         "meet\n  /NEWPART=T    with /ACTION=2"))
        << help.output;
}

TEST(Cli, DemoRunsOnAScratchImageAndRemovesIt) {
    TempDir dir;
    // TMPDIR sends the scratch image into a directory of this test's own. In a shared /tmp, files
    // of other programs would spoil the check below that nothing is left behind.
    const ProcessResult result = Cli({"--demo"}, {}, {"TMPDIR=" + dir.Path()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(
        Contains(result.output,
                 "Pass #1 completed, 0 errors found.\n\nTest completed, total 0 errors found.\n"))
        << result.output;
    EXPECT_TRUE(Contains(result.output, "Drive map, 1 block = "));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own directory and
// an image of zeros and may overwrite it. dir is declared before image because image's initializer
// uses it.
struct CliOnImage : ::testing::Test {
    TempDir dir;
    std::string image = dir.File("disk.img");
    void SetUp() override { CreateFile(image, kImageSize, 0x00, true); }
};

TEST_F(CliOnImage, WithoutATerminalTheDestructiveQuestionIsAnsweredNo) {
    // The same command line runs twice, first without /SURE and then with it, so the switch alone
    // accounts for the difference between status 3 with untouched zeros and status 0 with a
    // written image.
    const ProcessResult declined = Cli({"/ACCESS=2", "/ACTION=1", "/START=" + image});
    EXPECT_EQ(declined.exitCode, 3);
    EXPECT_TRUE(Contains(declined.output, "All data on the target device will be DESTROYED"));
    // The question names the target on its own line.
    EXPECT_TRUE(
        Contains(declined.output, "Are you really want to perform this test?\n\nTarget: " + image +
                                      " (disk image file, 4.00 MB)\nNo terminal to answer on"))
        << declined.output;
    EXPECT_TRUE(Contains(declined.output, "Nothing was done."));
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));

    const ProcessResult sure = Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image});
    EXPECT_EQ(sure.exitCode, 0) << sure.output;
    EXPECT_FALSE(Contains(sure.output, "DESTROYED"));
    // Every byte is 55h after the run, which shows the last pattern written reached the whole
    // image. The delayed verify in the log test further down relies on this: it looks for AAh and
    // must find errors.
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\x55'));
}

TEST_F(CliOnImage, TheCapacityCheckIsNamedByItsVariantAndItsQuestionNamesTheTarget) {
    const struct {
        std::vector<std::string> switches;
        std::string named;
    } cases[] = {
        {{}, "Capacity check (fast probe, the data kept) of "},
        {{"/DESTRUCTIVE"}, "Capacity check (fast probe, the data not kept) of "},
        {{"/PATTERN=1"}, "Capacity check (full test) of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // The confirmed run of the case before may have written to the image, and the check after
        // the declined run needs zeros.
        CreateFile(image, kImageSize, 0x00, true);
        std::vector<std::string> arguments = {"/ACCESS=2", "/ACTION=6", "/START=" + image};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        // No /SURE yet: even the probe that keeps the data is asked about, so all three variants
        // must end here with status 3.
        const ProcessResult declined = Cli(arguments);
        EXPECT_EQ(declined.exitCode, 3) << declined.output;
        EXPECT_TRUE(Contains(declined.output,
                             "\n\nTarget: " + image + " (disk image file, 4.00 MB)\nNo terminal"))
            << declined.output;
        EXPECT_TRUE(testing::ReadWholeFile(image) == std::string(kImageSize, '\0'));

        arguments.push_back("/SURE");
        const ProcessResult sure = Cli(arguments);
        EXPECT_EQ(sure.exitCode, 0) << sure.output;
        // rfind with position 0 can match at the start alone, so this tests for a prefix without
        // searching the rest. The named variant must open the run's first line.
        EXPECT_EQ(sure.output.rfind(c.named + image + " (disk image file, 4.00 MB), started ", 0),
                  0u)
            << sure.output;
    }
}

TEST_F(CliOnImage, ControlCharactersOfANameNeverReachTheTerminalRaw) {
    // A file name (or a stick's label) with an escape sequence would clear the screen
    // or set the terminal's title; a line feed would forge a log line.
    const std::string named = dir.File("disk\x1b[2J\nTest completed, total 0 errors found.img");
    std::filesystem::rename(image, named);
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=1", "/START=" + named});
    EXPECT_EQ(result.exitCode, 3) << result.output;
    // No raw ESC may come out, and the forged line must not begin a line of its own. Both
    // characters are shown as text instead: 1Bh as \x1B and the line feed as \x0A.
    EXPECT_FALSE(Contains(result.output, "\x1b")) << result.output;
    EXPECT_FALSE(Contains(result.output, "\nTest completed")) << result.output;
    EXPECT_TRUE(Contains(result.output, "\nTarget: " + dir.File("disk") +
                                            "\\x1B[2J\\x0ATest completed, total 0 errors "
                                            "found.img (disk image file, 4.00 MB)\n"))
        << result.output;

    // The question is one place where the name is printed; the line that opens a run is another. A
    // read test reaches it without a question.
    const ProcessResult run = Cli({"/ACCESS=2", "/ACTION=0", "/START=" + named});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "\x1b")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Read stability test (one full pass) of " + dir.File("disk") +
                                         "\\x1B[2J\\x0ATest completed"))
        << run.output;
}

TEST(Cli, ACapacityProbeOfLessThanASectorSaysSo) {
    TempDir dir;
    const std::string tiny = dir.File("tiny.img");
    // One byte is less than the 512 of a sector. /SURE is given below so that the run gets past
    // the question and the size is what stops it.
    CreateFile(tiny, 1, 0x00, false);
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=6", "/SURE", "/START=" + tiny});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "Test fail: The target holds 1 bytes, less than one sector: the capacity "
                         "probe needs at least 512 bytes.\n"))
        << result.output;
    EXPECT_EQ(testing::ReadWholeFile(tiny), std::string(1, '\0'));
}

TEST_F(CliOnImage, TheRunSaysWhatWhereAndWhenFirstAndHowLongAndFastLast) {
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string start = "Write and read test (small pattern set, one full pass) of " + image +
                              " (disk image file, 4.00 MB), started ";
    // The length of start is used as an offset next, and substr throws when the output is shorter,
    // so the prefix has to be certain first.
    ASSERT_EQ(result.output.rfind(start, 0), 0u) << result.output;
    // Time and speeds differ from run to run, so their places are matched by shape. The star takes
    // the drive map, and the whole order of lines before it is fixed.
    EXPECT_TRUE(
        HasShape(result.output.substr(start.size()),
                 "@@@@-@@-@@ @@:@@:@@.\n"
                 "Pass #1 completed, 0 errors found.\n\n"
                 "Test completed, total 0 errors found.\n"
                 "Elapsed @@:@@:@@, average read speed ~ MB/s, average write speed ~ MB/s.\n"
                 "Drive map, *"))
        << result.output;
}

// The lines of text up to (not with) the first line that starts with stop; every
// finished line when stop is empty.
std::vector<std::string> LinesBefore(const std::string& text, const std::string& stop) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // With no line feed left, end is npos and line becomes the rest of the text. The loop then
        // stops without adding it: "a\nb" gives one line, "a".
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // An empty stop has to be tested for, since every string starts with the empty one and the
        // loop would end at the first line.
        if ((!stop.empty() && line.starts_with(stop)) || end == std::string::npos)
            break;
        lines.push_back(line);
        // Steps over the line feed, so two in a row give an empty line, which the comparisons with
        // the log file count on.
        start = end + 1;
    }
    return lines;
}

// The lines of a log file without their times; every line must have one.
std::vector<std::string> LogFileLines(const std::string& path) {
    const std::string text = testing::ReadWholeFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "an unfinished last line: " << text;
    std::vector<std::string> lines;
    for (const std::string& line : LinesBefore(text, "")) {
        EXPECT_TRUE(HasShape(line, "@@@@-@@-@@ @@:@@:@@ *") ||
                    HasShape(line, "@@@@-@@-@@ @@:@@:@@"))
            << line;
        // The time takes 19 characters and a space. A blank log line is the time alone, 19
        // characters, and becomes an empty string; substr(20) on it would throw.
        lines.push_back(line.size() > 20 ? line.substr(20) : "");
    }
    return lines;
}

TEST_F(CliOnImage, TheLogFileHoldsEveryLogLineWithItsTimeAndGrowsRunByRun) {
    const std::string log = dir.File("run.log");
    const ProcessResult first =
        Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image, "/LOG=" + log});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    // The drive map is printed on the screen but is not part of the log, so the output is cut
    // there before the two are compared.
    const std::vector<std::string> firstLines = LinesBefore(first.output, "Drive map, ");
    ASSERT_EQ(firstLines.size(), 5u) << first.output;  // start, pass, blank, result, speeds
    EXPECT_EQ(LogFileLines(log), firstLines);
    // Kept with its times, which LogFileLines takes off, for the check at the end that the second
    // run left these bytes alone.
    const std::string firstFile = testing::ReadWholeFile(log);

    // A run that finds errors, with red lines, appends to the same file.
    const ProcessResult second = Cli(
        {"/ACCESS=2", "/ACTION=1", "/PATTERN=3", "/DELAYED=aa", "/START=" + image, "/log=" + log});
    // /PATTERN=3 verifies without writing, so no /SURE is needed. It expects AAh where the first
    // run left 55h, and errors found give status 1. /log in small letters must work like /LOG.
    EXPECT_EQ(second.exitCode, 1) << second.output;
    std::vector<std::string> both = firstLines;
    for (const std::string& line : LinesBefore(second.output, "Drive map, "))
        both.push_back(line);
    // Asks for more than three lines from the second run, so that the comparison of both lists
    // cannot pass on a run that logged next to nothing.
    ASSERT_GT(both.size(), firstLines.size() + 3);
    EXPECT_TRUE(Contains(second.output, "Error at address 00000000h: expected \"10101010\""));
    EXPECT_EQ(LogFileLines(log), both);
    EXPECT_EQ(testing::ReadWholeFile(log).rfind(firstFile, 0), 0u)
        << "the first run's lines changed";
}

TEST_F(CliOnImage, ALogFileThatCannotBeWrittenIsRefusedBeforeAnythingIsTouched) {
    std::filesystem::create_directory(dir.File("folder"));
    const struct {
        std::string log;
        std::string reason;
    } cases[] = {
        {dir.File("missing/run.log"), "No such file or directory"},
        {dir.File("folder"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // Without /SURE: not even the question comes.
        for (const char* sure : {"/SURE", "/ALL"}) {
            const ProcessResult result =
                Cli({"/ACCESS=2", "/ACTION=1", sure, "/START=" + image, "/LOG=" + c.log});
            EXPECT_EQ(result.exitCode, 2) << result.output;
            // Comparing the complete output shows that the refusal is the one thing printed: no
            // question, no start line, no pass.
            EXPECT_EQ(result.output, "Cannot write the log file " + c.log + ": " + c.reason + "\n");
        }
    }
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder")));

    // No name, an empty one and one of blanks are all mistakes on the command line, so they end
    // with 64, not with the 2 of a file that cannot be opened.
    for (const char* bare : {"/LOG", "/LOG=", "/LOG=  "}) {
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image, bare});
        EXPECT_EQ(result.exitCode, 64) << bare;
        EXPECT_TRUE(Contains(result.output, "/LOG without a file name is refused"))
            << result.output;
    }
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
}

// /LOG at a symbolic link: refused before the question, with nothing written anywhere.
TEST_F(CliOnImage, ALogPathThatIsASymbolicLinkIsRefusedAndItsTargetStaysAsItWas) {
    const std::string target = dir.File("passwd");
    { std::ofstream(target) << "root:x:0:0\n"; }
    const std::string link = dir.File("run.log");
    std::filesystem::create_symlink(target, link);
    // Following this link would create new-file, because it points at a name that does not exist;
    // the first link would have its existing target added to. The checks after the loop cover
    // both.
    const std::string dangling = dir.File("dangling.log");
    std::filesystem::create_symlink(dir.File("new-file"), dangling);
    for (const std::string& log : {link, dangling}) {
        for (const char* sure : {"/SURE", "/ALL"}) {
            const ProcessResult result =
                Cli({"/ACCESS=2", "/ACTION=1", sure, "/START=" + image, "/LOG=" + log});
            EXPECT_EQ(result.exitCode, 2) << result.output;
            EXPECT_EQ(result.output, "The log file " + log +
                                         " is a symbolic link: it is not followed. Name the "
                                         "file itself.\n");
        }
    }
    EXPECT_EQ(testing::ReadWholeFile(target), "root:x:0:0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("new-file")));
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
}

// A run declined at its question (no terminal, no /SURE) did nothing: a log file it made
// for its lines is gone again, and a log of earlier runs is left as it was, neither
// emptied nor added to. The next run appends to it.
TEST_F(CliOnImage, ARunDeclinedAtItsQuestionLeavesNoLogItMadeAndKeepsAnOlderOne) {
    // This name does not exist before the run, so its absence afterwards means that the log was
    // either not made or removed again.
    const std::string fresh = dir.File("fresh.log");
    const ProcessResult declined =
        Cli({"/ACCESS=2", "/ACTION=1", "/START=" + image, "/LOG=" + fresh});
    EXPECT_EQ(declined.exitCode, 3) << declined.output;
    EXPECT_TRUE(Contains(declined.output, "Nothing was done.")) << declined.output;
    EXPECT_FALSE(std::filesystem::exists(fresh));

    const std::string older = dir.File("older.log");
    // Written in the form of a log line, time first, because LogFileLines checks each line of the
    // file for it further down.
    const std::string earlier = "2026-12-21 09:00:00 an earlier run\n";
    { std::ofstream(older) << earlier; }
    const ProcessResult again = Cli({"/ACCESS=2", "/ACTION=1", "/START=" + image, "/LOG=" + older});
    EXPECT_EQ(again.exitCode, 3) << again.output;
    EXPECT_EQ(testing::ReadWholeFile(older), earlier);
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));

    const ProcessResult run =
        Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image, "/LOG=" + older});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string after = testing::ReadWholeFile(older);
    EXPECT_EQ(after.rfind(earlier, 0), 0u) << after;
    EXPECT_GT(after.size(), earlier.size());
    // The 1 is the earlier line; the rest must be as many as the run showed on the screen before
    // its drive map. The declined run in between adds none.
    EXPECT_EQ(LogFileLines(older).size(), 1 + LinesBefore(run.output, "Drive map, ").size())
        << after;
}

// The log is appended as the run goes: to a disk image under test or the image of a load
// it would add its lines to the data, and a report of the same name would replace it.
TEST_F(CliOnImage, ALogFileThatIsAFileOfTheRunOrItsReportIsRefused) {
    const std::string loaded = dir.File("loaded.img");
    testing::CreateFile(loaded, kImageSize);
    const std::string run = "/START=" + image;
    const struct {
        std::string name;
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {"the image under test",
         {"/ACCESS=2", "/ACTION=1", "/SURE", run, "/LOG=" + image},
         "The log cannot be written to " + image + ": the run uses that file."},
        {"the image of a load",
         {"/ACCESS=2", "/ACTION=4", "/SURE", run, "/FILE=" + loaded, "/LOG=" + loaded},
         "The log cannot be written to " + loaded + ": the run uses that file."},
        {"the image a save makes",
         {"/ACCESS=2", "/ACTION=3", run, "/FILE=" + dir.File("saved"),
          "/LOG=" + dir.File("saved.img")},
         "The log cannot be written to " + dir.File("saved.img") + ": the run uses that file."},
        {"the report",
         {"/ACCESS=2", "/ACTION=1", "/SURE", run, "/LOG=" + dir.File("run.json"),
          "/REPORT=" + dir.File("./run.json")},
         "The report cannot replace " + dir.File("./run.json") + ": the run uses that file."},
        // The rescue reads its map at the start and replaces it as it goes.
        {"the map file of a rescue",
         {"/ACCESS=2", "/ACTION=3", run, "/FILE=" + dir.File("rescued.img"),
          "/MAPFILE=" + dir.File("rescued.map"), "/LOG=" + dir.File("rescued.map")},
         "The log cannot be written to " + dir.File("rescued.map") + ": the run uses that file."},
        {"the map file of a rescue, as the report",
         {"/ACCESS=2", "/ACTION=3", run, "/FILE=" + dir.File("rescued.img"),
          "/MAPFILE=" + dir.File("rescued.map"), "/REPORT=" + dir.File("rescued.map")},
         "The report cannot replace " + dir.File("rescued.map") + ": the run uses that file."},
    };
    for (const auto& c : cases) {
        const ProcessResult result = Cli(c.switches);
        EXPECT_EQ(result.exitCode, 2) << c.name << ": " << result.output;
        EXPECT_EQ(result.output, c.says + "\n") << c.name;
    }
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\0'));
    EXPECT_EQ(testing::ReadWholeFile(loaded), std::string(kImageSize, '\0'));
    EXPECT_FALSE(std::filesystem::exists(dir.File("saved.img")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("run.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("rescued.img")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("rescued.map")));
}

// A loop device's data lives in its backing file: a log appended there, or a report renamed
// over it, would change or replace the disk under test behind the device.
TEST(CliOnDevices, TheBackingFileOfTheLoopDeviceUnderTestIsNoLogNorReport) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string backing = dir.File("disk.img");
    CreateFile(backing, kImageSize, 0x3C);
    testing::LoopDevice target(backing);
    const std::string run = "/START=" + target.Device();
    const struct {
        const char* name;
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {"the log, a read test",
         {"/ACTION=0", "/LOG=" + backing},
         "The log cannot be written to " + backing + ": the run uses that file."},
        {"the report, a read test",
         {"/ACTION=0", "/REPORT=" + backing},
         "The report cannot replace " + backing + ": the run uses that file."},
        {"the report, a save",
         {"/ACTION=3", "/FILE=" + dir.File("saved.img"), "/REPORT=" + backing},
         "The report cannot replace " + backing + ": the run uses that file."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> switches = {"/ACCESS=2", "/ALL", run};
        switches.insert(switches.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = Cli(switches);
        EXPECT_EQ(result.exitCode, 2) << c.name << ": " << result.output;
        EXPECT_EQ(result.output, c.says + "\n") << c.name;
        EXPECT_EQ(testing::ReadWholeFile(backing), std::string(kImageSize, '\x3C')) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("saved.img")));
}

// A backing file whose name holds a line end is named whole: in the list, in the run's
// target line and in the lock on the file, which would otherwise be taken on the file that
// the name's first line names (here the backing file of another loop device, whose write
// test would then be refused while the first device is read).
TEST(CliOnDevices, ALoopDeviceIsNamedByItsWholeBackingFileName) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string named = dir.File("nl\nname \"q\".img");
    const std::string firstLine = dir.File("nl");
    CreateFile(named, kImageSize, 0x11);
    CreateFile(firstLine, kImageSize, 0x22);
    testing::LoopDevice reading(named);
    testing::LoopDevice writing(firstLine);
    const std::string shown = firstLine + "\\x0Aname \"q\".img";

    const ProcessResult list = Cli({"--list", "/ALL"});
    EXPECT_TRUE(Contains(list.output, reading.Device() + " - \"" + shown + "\" [")) << list.output;

    testing::StartedProgram reader({DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=0",
                                    "/TESTLEN=1", "/START=" + reading.Device()});
    ASSERT_TRUE(reader.WaitForOutput("(4.00 MB, backing file " + shown + "), started"));
    const ProcessResult written =
        Cli({"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + writing.Device()});
    EXPECT_EQ(written.exitCode, 0) << written.output;
    EXPECT_TRUE(Contains(written.output, "backing file " + firstLine + "), started"))
        << written.output;
    reader.Signal(SIGINT);
    const ProcessResult read = reader.Wait();
    EXPECT_EQ(read.exitCode, 3) << read.output;
    EXPECT_EQ(testing::ReadWholeFile(named), std::string(kImageSize, '\x11'));
}

// A bare device name ("loop3") that is also a file in the working folder, an image saved
// there under the device's name: neither is guessed at, and a path says which is meant.
TEST(CliOnDevices, ABareNameOfBothADeviceAndAFileHereIsRefused) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), kImageSize, 0x3C);
    testing::LoopDevice device(dir.File("disk.img"));
    const std::string node = device.Device();  // /dev/loopN
    const std::string name = node.substr(5);
    const std::string image = dir.File(name);
    CreateFile(image, kImageSize, 0x5A);
    const auto inFolder = [&](const std::string& start) {
        return RunProgram({"/bin/sh", "-c",
                           "cd '" + dir.Path() + "' && exec " + DROVASK_CLI_PATH +
                               " /ALL /ACCESS=2 /ACTION=1 /SURE /START=" + start});
    };
    const ProcessResult bare = inFolder(name);
    EXPECT_EQ(bare.exitCode, 64) << bare.output;
    EXPECT_TRUE(Contains(bare.output, "/START=" + name + " names both " + node +
                                          " and the file ./" + name + ": write " + node + " or ./" +
                                          name + "."))
        << bare.output;
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\x5A'));
    EXPECT_EQ(testing::ReadWholeFile(dir.File("disk.img")), std::string(kImageSize, '\x3C'));

    const ProcessResult file = inFolder("./" + name);
    EXPECT_EQ(file.exitCode, 0) << file.output;
    EXPECT_TRUE(Contains(file.output, "disk image file")) << file.output;
    EXPECT_EQ(testing::ReadWholeFile(dir.File("disk.img")), std::string(kImageSize, '\x3C'))
        << "the file was meant, not the device";
}

// A log read through a pipe whose reader goes away (`/LOG=>(head -c 1)`): the run goes on
// to its end and its report instead of ending at the next log line.
TEST_F(CliOnImage, ALogPipeWhoseReaderEndsDoesNotEndTheRun) {
    const std::string report = dir.File("run.json");
    // exec replaces bash with the program, so the interruption reaches the program itself. bash -c
    // hands the arguments over as $0, $1 and $2, which spares quoting the paths. head ends after
    // one byte, and later log writes fail with EPIPE.
    const ProcessResult result =
        RunProgram({"/bin/bash", "-c",
                    "exec \"$0\" /ACCESS=2 /ACTION=0 /TESTLEN=1 /START=\"$1\" /REPORT=\"$2\" "
                    "/LOG=>(head -c 1 >/dev/null)",
                    DROVASK_CLI_PATH, image, report},
                   "Pass #2 completed");
    // /TESTLEN=1 runs until stopped, and the interruption waits for pass 2, so the run has to go
    // on past its first log lines. Status 3 is that of an interrupted run, not of one ended by
    // SIGPIPE.
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(Contains(result.output, ": Broken pipe\n")) << result.output;
    EXPECT_TRUE(Contains(result.output, "Test interrupted by user")) << result.output;
    EXPECT_TRUE(Contains(testing::ReadWholeFile(report), "\"interrupted\"")) << "no report";
}

TEST(CliOnDevices, ALogFileOnABlockDeviceIsRefusedAndTheDeviceKeepsItsData) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), kImageSize, 0x00, true);
    CreateFile(dir.File("other.img"), kImageSize, 0x5A);
    // Declared after dir: objects are destroyed in reverse order, so the loop devices go before
    // the directory with the files behind them.
    testing::LoopDevice target(dir.File("disk.img"));
    testing::LoopDevice other(dir.File("other.img"));
    const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/ALL",
                                      "/START=" + target.Device(), "/LOG=" + other.Device()});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(result.output,
              "Cannot write the log file " + other.Device() + ": Invalid argument\n");
    EXPECT_EQ(testing::ReadWholeFile(dir.File("other.img")), std::string(kImageSize, '\x5A'));
    EXPECT_EQ(testing::ReadWholeFile(dir.File("disk.img")), std::string(kImageSize, '\0'));
}

TEST_F(CliOnImage, ImageKindByExtensionOnSaveAndByContentOnLoad) {
    {
        // The inner block closes the stream and so flushes it before the image is read or saved.
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        // Something other than zeros is needed here: a save that copied nothing would otherwise
        // look like a copy of a blank image.
        file.seekp(4000);
        file << "content worth keeping";
    }
    const std::string original = testing::ReadWholeFile(image);
    // A save without an image extension gets the raw one.
    const ProcessResult save =
        Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + dir.File("copy"), "/START=" + image});
    EXPECT_EQ(save.exitCode, 0) << save.output;
    EXPECT_TRUE(Contains(save.output, "Image file: " + dir.File("copy.img") + " (raw image).\n"))
        << save.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy")));
    EXPECT_EQ(testing::ReadWholeFile(dir.File("copy.img")), original);

    // A compressed image under a raw name loads decompressed.
    ASSERT_EQ(Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + dir.File("packed.zim"), "/START=" + image})
                  .exitCode,
              0);
    std::filesystem::rename(dir.File("packed.zim"), dir.File("packed.img"));
    const std::string restored = dir.File("restored.img");
    // Filled with 77h, so a block the load skipped would not pass for one of the saved image's
    // zeros.
    CreateFile(restored, kImageSize, 0x77);
    const ProcessResult load = Cli({"/ACCESS=2", "/ACTION=4", "/SURE",
                                    "/FILE=" + dir.File("packed.img"), "/START=" + restored});
    EXPECT_EQ(load.exitCode, 0) << load.output;
    EXPECT_TRUE(
        Contains(load.output, "Image file: " + dir.File("packed.img") + " (compressed image).\n"))
        << load.output;
    EXPECT_EQ(testing::ReadWholeFile(restored), original);

    // Raw bytes under a compressed name: refused, the target untouched.
    std::filesystem::rename(dir.File("copy.img"), dir.File("copy.zim"));
    // The load above filled this file with the saved content; the fill is put back so that an
    // untouched target can be recognised.
    CreateFile(restored, kImageSize, 0x77);
    const ProcessResult refused = Cli(
        {"/ACCESS=2", "/ACTION=4", "/SURE", "/FILE=" + dir.File("copy.zim"), "/START=" + restored});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(Contains(refused.output, dir.File("copy.zim") +
                                             " is named as a compressed image but does not start "
                                             "with a valid ZIM! header; nothing was written.\n"))
        << refused.output;
    EXPECT_EQ(testing::ReadWholeFile(restored), std::string(kImageSize, '\x77'));
}

// Values the window would quietly replace by a default (or clamp) are refused before
// anything is opened: with /SURE and the write test, any run at all would overwrite the
// image. The bad value comes first, so it is the occurrence that counts.
TEST_F(CliOnImage, OutOfRangeOrMalformedSwitchValuesAreRefusedWithNothingTouched) {
    struct Case {
        std::string bad;
        std::string says;
    } cases[] = {
        {"/TESTCOUNT=0",
         "/TESTCOUNT=0 is refused: /TESTCOUNT must be a number of passes from 1 "
         "to 9999."},
        {"/TESTCOUNT=-5", "/TESTCOUNT=-5 is refused"},
        {"/TESTCOUNT=10000", "/TESTCOUNT=10000 is refused"},
        {"/TESTCOUNT=99999999999999999999", "/TESTCOUNT=99999999999999999999 is refused"},
        {"/TESTCOUNT=2147483648", "/TESTCOUNT=2147483648 is refused"},  // one past int
        {"/TESTCOUNT=12abc", "/TESTCOUNT=12abc is refused"},
        {"/TESTCOUNT=1.5", "/TESTCOUNT=1.5 is refused"},
        {"/TESTCOUNT=", "/TESTCOUNT without a value is refused"},
        {"/TESTCOUNT", "/TESTCOUNT without a value is refused"},
        {"/LEVEL=0",
         "/LEVEL=0 is refused: /LEVEL must be a compression level from 1 (fastest) to 9 "
         "(smallest image, the default)."},
        {"/LEVEL=10", "/LEVEL=10 is refused"},
        {"/LEVEL=fast", "/LEVEL=fast is refused"},
        {"/LEVEL", "/LEVEL without a value is refused"},
        {"/RETRIES=1001",
         "/RETRIES=1001 is refused: /RETRIES must be a number of rounds from 0 to 1000."},
        {"/RETRIES=-1", "/RETRIES=-1 is refused"},
        // The map file and retries of a save, given to the write test.
        {"/MAPFILE=card.map", "/MAPFILE and /RETRIES belong to the save (/ACTION=3)"},
        // The level of a compressed save and the length of the speed check's random phases.
        {"/LEVEL=1", "/LEVEL belongs to the save of a compressed image (/ACTION=3 /FILE=NAME.zim)"},
        {"/RANDOMMS=500", "/RANDOMMS belongs to the speed check (/ACTION=7)"},
        {"/RETRIES=2", "/MAPFILE and /RETRIES belong to the save (/ACTION=3)"},
        {"/TESTLEN=4",
         "/TESTLEN=4 is refused: /TESTLEN must be 0 (one full pass), 1 (until "
         "stopped), 2 (/TESTCOUNT passes) or 3 (until a pass finds errors)."},
        {"/TESTLEN=-1", "/TESTLEN=-1 is refused"},
        {"/ACCESS=3",
         "/ACCESS=3 is refused: /ACCESS must be 0 (temporary file), 1 (logical "
         "drive) or 2 (physical device)."},
        {"/ACCESS=ZZ", "/ACCESS=ZZ is refused"},
        {"/ACCESS:", "/ACCESS without a value is refused"},
        {"/ACTION=8", "/ACTION=8 is refused: /ACTION must be a number from 0 to 7."},
        {"/ACTION=-1", "/ACTION=-1 is refused"},
        {"/ACTION=0x", "/ACTION=0x is refused"},
        {"/PATTERN=9",
         "/PATTERN=9 is refused: /PATTERN must be 0 (small pattern set), 1 (full "
         "pattern set), 2 (delayed write) or 3 (delayed verify)."},
        {"/PATTERN=one", "/PATTERN=one is refused"},
        {"/DELAYED=ZZ",
         "/DELAYED=ZZ is refused: /DELAYED must be one of the pattern bytes 55, "
         "AA, 00, 01, 02, 04, 08, 10, 20, 40, 80, FF, FE, FD, FB, F7, EF, DF, BF, "
         "7F."},
        {"/DELAYED=1FF", "/DELAYED=1FF is refused"},
        {"/DELAYED=5", "/DELAYED=5 is refused"},
        {"/DELAYED", "/DELAYED without a value is refused"},
        {"/SURE=no", "/SURE=no is refused: /SURE takes no value"},
        {"/ALL=0", "/ALL=0 is refused: /ALL takes no value"},
        // A mistyped switch would quietly leave its default in place (one pass, not five).
        {"/TESTCONT=5",
         "\"/TESTCONT=5\" is not a switch of this program (a name with a space needs quotes)."},
        {"/ACCES=1", "\"/ACCES=1\" is not a switch"},
        {"/STARTS=/tmp", "\"/STARTS=/tmp\" is not a switch"},
        {"--lsit", "\"--lsit\" is not a switch"},
        // The rest of /START=/media/my stick, unquoted.
        {"stick", "\"stick\" is not a switch"},
        // What is echoed stays printable: no escape sequence from a script reaches the terminal.
        {"/TESTCOUNT=\x1b[2J" + std::string(60, '9'),
         "/TESTCOUNT=?[2J" + std::string(36, '9') + "... is refused"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Cli({c.bad, "/ACCESS=2", "/ACTION=1", "/PATTERN=0",
                                          "/TESTLEN=0", "/SURE", "/START=" + image});
        EXPECT_EQ(result.exitCode, 64) << c.bad << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, "drovask-cli: " + c.says)) << result.output;
        EXPECT_FALSE(Contains(result.output, "Pass #")) << c.bad;
        EXPECT_TRUE(testing::ReadWholeFile(image) == std::string(kImageSize, '\0'))
            << c.bad << ": the image was written";
    }
}

// Of a switch given twice only one value could count: /ACTION=1 ... /ACTION=0 /SURE ran
// the write test over the image. Two different values are refused with nothing touched;
// the same value twice is harmless.
TEST_F(CliOnImage, ASwitchGivenTwiceWithTwoValuesIsRefused) {
    const std::string other = dir.File("other.img");
    CreateFile(other, kImageSize, 0x5A);
    struct Case {
        std::vector<std::string> switches;
        std::string says;  // empty: the run goes on
    } cases[] = {
        {{"/ACTION=1", "/ACTION=0", "/START=" + image},
         "/ACTION is given twice, as /ACTION=1 and /ACTION=0: give it once."},
        {{"/ACTION=0", "/action:1", "/START=" + image},
         "/ACTION is given twice, as /ACTION=0 and /ACTION=1: give it once."},
        {{"/ACTION=1", "/START=" + other, "/START=" + image}, "/START is given twice"},
        {{"/ACTION=0", "/ACCESS=3", "/START=" + image}, "/ACCESS is given twice"},
        {{"/ACTION=1", "/PATTERN=0", "/PATTERN", "/START=" + image},
         "/PATTERN is given twice, as /PATTERN=0 and /PATTERN without a value"},
        {{"/ACTION=0", "/ACTION=0", "/SURE", "/START=" + image}, ""},
        {{"/ACTION=0", "/START=" + image, "/START= " + image + " "}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"/ACCESS=2", "/SURE"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = Cli(arguments);
        if (c.says.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_TRUE(Contains(result.output, "Pass #1 completed")) << result.output;
        } else {
            EXPECT_EQ(result.exitCode, 64) << result.output;
            EXPECT_TRUE(Contains(result.output, "drovask-cli: " + c.says)) << result.output;
            EXPECT_FALSE(Contains(result.output, "Pass #")) << result.output;
        }
        EXPECT_TRUE(testing::ReadWholeFile(image) == std::string(kImageSize, '\0'))
            << result.output << ": the image was written";
        EXPECT_TRUE(testing::ReadWholeFile(other) == std::string(kImageSize, '\x5A'))
            << result.output << ": the other image was written";
    }
}

TEST_F(CliOnImage, ValuesAtTheEdgesOfTheirRangesAreAccepted) {
    struct Case {
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {{"/ACTION=0", "/TESTLEN=2", "/TESTCOUNT=1"}, "Pass #1 completed, 0 errors found.\n\n"},
        {{"/ACTION=0", "/TESTLEN=2", "/TESTCOUNT=2"}, "Pass #2 completed, 0 errors found.\n\n"},
        // The count is checked also where the test length does not use it.
        {{"/ACTION=0", "/TESTLEN=0", "/TESTCOUNT=9999"}, "Pass #1 completed, 0 errors found."},
        {{"/ACTION=1", "/PATTERN=1", "/TESTLEN=2", "/TESTCOUNT= +1 ", "/SURE"},
         "Pass #1 completed"},
        {{"/ACTION=0x0", "/TESTLEN=$0", "/NOSCROLL"}, "Pass #1 completed"},
        // The delayed write, then its verify, of the same byte spelt another way.
        {{"/ACTION=1", "/PATTERN=2", "/DELAYED=7f", "/SURE"}, "Pass #1 completed"},
        {{"/ACTION=1", "/PATTERN=3", "/DELAYED= 7F "}, "Pass #1 completed, 0 errors found."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"/ACCESS=2"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        arguments.push_back("/START=" + image);
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
}

// A switch that belongs to another action is refused, naming both, before anything is
// touched: taken without a word it would let the user believe in an image, a pattern or
// passes that the run does not have.
TEST_F(CliOnImage, ASwitchOfAnotherActionIsRefused) {
    const std::string saved = dir.File("x.img");
    const struct {
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {{"/ACTION=0", "/FILE=" + saved},
         "/FILE belongs to the save and the load of an image (/ACTION=3, /ACTION=4); /ACTION=0 "
         "(read stability test) uses no image file."},
        {{"/ACTION=5", "/FILE=" + saved}, "/ACTION=5 (full erase) uses no image file."},
        {{"/ACTION=0", "/PATTERN=2"},
         "/PATTERN belongs to the write and read test (/ACTION=1) and the capacity check "
         "(/ACTION=6); /ACTION=0 (read stability test) has no pattern or mode to choose."},
        {{"/ACTION=5", "/PATTERN=1"}, "/ACTION=5 (full erase) has no pattern or mode to choose."},
        {{"/ACTION=7", "/PATTERN=1"}, "/ACTION=7 (speed check) has no pattern or mode to choose."},
        {{"/ACTION=3", "/FILE=" + saved, "/PATTERN=0"},
         "/ACTION=3 (save image) has no pattern or mode to choose."},
        {{"/ACTION=0", "/RANDOMMS=500"}, "/RANDOMMS belongs to the speed check (/ACTION=7)"},
        {{"/ACTION=1", "/DELAYED=AA"},
         "/DELAYED belongs to the delayed write and its verify (/ACTION=1 /PATTERN=2 or "
         "/PATTERN=3): it is their pattern byte; /ACTION=1 (write and read test) does not use "
         "it."},
        {{"/ACTION=5", "/DELAYED=AA"}, "/ACTION=5 (full erase) does not use it."},
        {{"/ACTION=3", "/FILE=" + saved, "/TESTLEN=1"},
         "/TESTLEN belongs to the runs that go pass after pass (/ACTION=0, /ACTION=1 with "
         "/PATTERN=0 or 1, /ACTION=5); /ACTION=3 (save image) runs once."},
        {{"/ACTION=1", "/PATTERN=2", "/DELAYED=AA", "/TESTCOUNT=3"},
         "/TESTCOUNT belongs to the runs that go pass after pass"},
        {{"/ACTION=7", "/TESTLEN=2", "/TESTCOUNT=2"}, "/ACTION=7 (speed check) runs once."},
    };
    testing::CreateFile(image, kImageSize, 0x5A);
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"/ACCESS=2", "/SURE"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        arguments.push_back("/START=" + image);
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 64) << result.output;
        EXPECT_TRUE(Contains(result.output, "drovask-cli: ")) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
        EXPECT_FALSE(std::filesystem::exists(saved)) << c.switches.front();
        EXPECT_TRUE(testing::ReadWholeFile(image) == std::string(kImageSize, '\x5A'))
            << c.switches.front() << ": the image was written";
    }
}

TEST_F(CliOnImage, ErrorsFoundExitWith1) {
    // A delayed verify reads back what a delayed write should have left. Nothing was written here,
    // so AAh (10101010) is expected and the fixture's zeros are found from address 0 on. No
    // question comes, since the run does not write.
    const ProcessResult result =
        Cli({"/ACCESS=2", "/ACTION=1", "/PATTERN=3", "/DELAYED=aa", "/START=" + image});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(Contains(
        result.output, "Error at address 00000000h: expected \"10101010\", found \"00000000\".\n"));
    EXPECT_TRUE(Contains(result.output, "Test completed, total "));
    EXPECT_TRUE(Contains(result.output, "\n  LLLLLLLLLLLLLLL\n"));  // a map row of logical errors
}

TEST_F(CliOnImage, ATargetThatIsNotListedExitsWith2) {
    // One path does not exist and the other is a folder, which does exist but is no disk image;
    // both get the same answer.
    for (const std::string& start : {dir.File("nothing.img"), dir.Path()}) {
        const ProcessResult result = Cli({"/ACCESS=2", "/ACTION=0", "/START=" + start});
        EXPECT_EQ(result.exitCode, 2) << start;
        EXPECT_TRUE(Contains(result.output, "Error: Drive \"" + start + "\" not found!"))
            << result.output;
    }
}

// The hint about /ALL only where it was not given: with it the lists held every drive.
TEST_F(CliOnImage, ANotFoundTargetPointsAtAllOnlyWithoutIt) {
    const std::string start = "/START=" + dir.File("nothing.img");
    const ProcessResult without = Cli({"/ACCESS=2", "/ACTION=0", start});
    EXPECT_TRUE(Contains(without.output, "Without /ALL only removable drives are listed"))
        << without.output;
    const ProcessResult with = Cli({"/ALL", "/ACCESS=2", "/ACTION=0", start});
    EXPECT_EQ(with.exitCode, 2) << with.output;
    EXPECT_FALSE(Contains(with.output, "Without /ALL")) << with.output;
    EXPECT_TRUE(Contains(with.output, "drovask-cli --list /ALL shows what /START can name."))
        << with.output;
}

TEST_F(CliOnImage, CtrlCStopsAfterTheBlockInProgress) {
    const std::string log = dir.File("run.log");
    // /TESTLEN=1 has no last pass, so the interruption is what ends this run; waiting for the
    // first pass to be logged gives the log lines to check.
    const ProcessResult result =
        Cli({"/ACCESS=2", "/ACTION=0", "/TESTLEN=1", "/START=" + image, "/LOG=" + log},
            "Pass #1 completed");
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_TRUE(Contains(result.output, "Test interrupted by user, total 0 errors found."))
        << result.output;
    // The log file has the lines up to the interruption and the closing ones.
    const std::vector<std::string> lines = LogFileLines(log);
    EXPECT_EQ(lines, LinesBefore(result.output, "Drive map, "));
    // At least the start, one pass, the result and the speeds, so that two empty lists cannot
    // count as equal.
    EXPECT_GE(lines.size(), 4u);
}

TEST_F(CliOnImage, SavesLoadsAndErasesByTheFileNamesKind) {
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 12345 lies 57 bytes into sector 24, so the text does not start on a sector boundary
        // and a copy that shifted data would be noticed.
        file.seekp(12345);
        file << "content worth keeping";
    }
    const std::string original = testing::ReadWholeFile(image);
    // Both kinds go through the same save and load; the extension alone chooses between them. The
    // raw image equals the disk byte for byte, and of the compressed one the four bytes at its
    // start are checked.
    for (const std::string name : {"copy.img", "copy.zim"}) {
        const std::string saved = dir.File(name);
        const ProcessResult save =
            Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + saved, "/START=" + image});
        EXPECT_EQ(save.exitCode, 0) << save.output;
        const std::string content = testing::ReadWholeFile(saved);
        if (name == "copy.img")
            EXPECT_EQ(content, original);
        else
            EXPECT_EQ(content.substr(0, 4), "ZIM!") << "a .zim name is a compressed image";

        const std::string restored = dir.File("restored-" + name);
        CreateFile(restored, kImageSize, 0x77);
        const ProcessResult load =
            Cli({"/ACCESS=2", "/ACTION=4", "/SURE", "/FILE=" + saved, "/START=" + restored});
        EXPECT_EQ(load.exitCode, 0) << load.output;
        EXPECT_EQ(testing::ReadWholeFile(restored), original) << name;
    }

    // Comes last because it overwrites the image the saves read from. A full erase leaves FFh in
    // every byte.
    const ProcessResult erase = Cli({"/ACCESS=2", "/ACTION=5", "/SURE", "/START=" + image});
    EXPECT_EQ(erase.exitCode, 0) << erase.output;
    EXPECT_EQ(testing::ReadWholeFile(image), std::string(kImageSize, '\xFF'));
}

// /LEVEL with a raw image's name would save it raw without a word, where the user asked
// for compression.
TEST_F(CliOnImage, ALevelForARawImageIsRefused) {
    for (const char* name : {"card.img", "card"}) {
        const ProcessResult result = Cli(
            {"/ACCESS=2", "/ACTION=3", "/LEVEL=1", "/FILE=" + dir.File(name), "/START=" + image});
        EXPECT_EQ(result.exitCode, 64) << result.output;
        EXPECT_TRUE(Contains(result.output, "/LEVEL belongs to the save of a compressed image"))
            << result.output;
        EXPECT_FALSE(std::filesystem::exists(dir.File("card.img"))) << name;
    }
}

// /LEVEL picks the deflate level of a .zim save; the stream's header says which, and the
// image loads back to the same bytes at every level.
TEST_F(CliOnImage, CompressedSaveAtTheLevelAsked) {
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(54321);
        file << "content worth keeping";
    }
    const std::string original = testing::ReadWholeFile(image);
    const struct {
        std::vector<std::string> level;  // the switch, if any
        uint8_t flg;                     // the zlib header's second byte zlib writes
    } cases[] = {{{}, 0xDA}, {{"/LEVEL=9"}, 0xDA}, {{"/LEVEL=6"}, 0x9C}, {{"/LEVEL=1"}, 0x01}};
    for (const auto& c : cases) {
        const std::string name = c.level.empty() ? "default" : c.level.front().substr(1);
        const std::string saved = dir.File(name + ".zim");
        std::vector<std::string> save = {"/ACCESS=2", "/ACTION=3", "/FILE=" + saved,
                                         "/START=" + image};
        save.insert(save.end(), c.level.begin(), c.level.end());
        const ProcessResult saving = Cli(save);
        ASSERT_EQ(saving.exitCode, 0) << name << ": " << saving.output;
        const std::string content = testing::ReadWholeFile(saved);
        ASSERT_GT(content.size(), kZimHeaderSize + 2) << name;
        EXPECT_EQ(static_cast<uint8_t>(content[kZimHeaderSize]), 0x78) << name;
        EXPECT_EQ(static_cast<uint8_t>(content[kZimHeaderSize + 1]), c.flg) << name;

        const std::string restored = dir.File("restored-" + name);
        CreateFile(restored, kImageSize, 0x77);
        const ProcessResult load =
            Cli({"/ACCESS=2", "/ACTION=4", "/SURE", "/FILE=" + saved, "/START=" + restored});
        EXPECT_EQ(load.exitCode, 0) << load.output;
        EXPECT_EQ(testing::ReadWholeFile(restored), original) << name;
    }
}

TEST(CliOnDevices, AWritingRunOnADeviceAnotherProgramHoldsSaysSoAndWritesNothing) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), kImageSize, 0x5A);
    testing::LoopDevice loop(dir.File("disk.img"));
    // As a first run holds it: an exclusive open, kept through the second run.
    const int holder = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    const ProcessResult result =
        Cli({"/ALL", "/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + loop.Device()});
    ::close(holder);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output, "File or device error: " + loop.Device() +
                                            " is in use: another program has it open "
                                            "exclusively.\n"))
        << result.output;
    EXPECT_EQ(testing::ReadWholeFile(dir.File("disk.img")), std::string(kImageSize, '\x5A'));
}

TEST(CliOnDevices, LoopDevicesAreTargetsOnlyWithAll) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), 8 * 1048576, 0, true);
    testing::LoopDevice loop(dir.File("disk.img"));

    // Named without /ALL, the loop device is there but not offered, and the message says so.
    const ProcessResult hidden = Cli({"/ACCESS=2", "/ACTION=0", "/START=" + loop.Device()});
    EXPECT_EQ(hidden.exitCode, 2) << hidden.output;
    EXPECT_TRUE(
        Contains(hidden.output, "Error: Drive \"" + loop.Device() +
                                    "\" is not removable: only removable drives are "
                                    "offered; /ALL allows fixed disks and loop devices too.\n"))
        << hidden.output;
    EXPECT_FALSE(Contains(hidden.output, "not found")) << hidden.output;
    const ProcessResult list = Cli({"--list"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_FALSE(Contains(list.output, loop.Device() + " - "))
        << "a loop device is no removable disk";
    // Where no removable drive is plugged in, the listing says so instead of nothing.
    if (!Contains(list.output, " - ")) {
        EXPECT_EQ(list.output,
                  "No removable drive was found; /ALL lists fixed disks and loop devices too.\n");
    }
    EXPECT_TRUE(Contains(Cli({"--list", "/ALL"}).output, loop.Device() + " - "))
        << Cli({"--list", "/ALL"}).output;

    const ProcessResult read = Cli({"/ALL", "/ACCESS=2", "/ACTION=0", "/TESTLEN=2", "/TESTCOUNT=2",
                                    "/START=" + loop.Device()});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_TRUE(Contains(read.output, "Pass #2 completed, 0 errors found.")) << read.output;
}

TEST(CliOnDevices, TemporaryFileOnAMountedVolume) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), 8 * 1048576, 0, true);
    testing::LoopDevice loop(dir.File("disk.img"));
    // Destroyed in reverse order: the mount first, then the loop device, then the directory. -m 0
    // reserves no blocks for root, which leaves more of the small volume to the test file.
    testing::MountedFileSystem fs(loop.Device(), "mkfs.ext4 -q -F -m 0");
    std::filesystem::create_directory(fs.MountPoint() + "/photos");

    // A folder inside the volume stands for the volume.
    const ProcessResult temp =
        Cli({"/ALL", "/ACCESS=0", "/ACTION=1", "/START=" + fs.MountPoint() + "/photos"});
    // No /SURE was given and no question stopped the run: the test writes to a file of its own,
    // and the volume's data stays.
    EXPECT_EQ(temp.exitCode, 0) << temp.output;
    EXPECT_TRUE(Contains(temp.output, "Test completed, total 0 errors found.")) << temp.output;
    // The first line names the file, its volume and the device under it.
    EXPECT_TRUE(temp.output.starts_with(
        "Write and read test (small pattern set, one full pass) of file $drovask.tmp on " +
        fs.MountPoint() + " (" + loop.Device() + ", 8.00 MB, backing file " +
        std::filesystem::canonical(dir.File("disk.img")).string() + "), started "))
        << temp.output;
    EXPECT_FALSE(std::filesystem::exists(fs.MountPoint() + "/$drovask.tmp"));
    EXPECT_TRUE(std::filesystem::exists(fs.MountPoint() + "/photos"));

    // A delayed verify needs the file a delayed write leaves. The test above removed its own, so
    // the open fails with ENOENT and the status is 2.
    const ProcessResult verify =
        Cli({"/ALL", "/ACCESS=0", "/ACTION=1", "/PATTERN=3", "/START=" + fs.MountPoint()});
    EXPECT_EQ(verify.exitCode, 2) << verify.output;
    EXPECT_TRUE(Contains(verify.output, "File or device error: No such file or directory\n"))
        << verify.output;
}

// What a mounted file system writes during a read test shows as changed data: the run
// says so first, so that a "Data changed" is not taken for the card's fault.
TEST(CliOnDevices, AReadTestOfADiskMountedReadWriteSaysThatTheSystemWritesThere) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), 8 * 1048576, 0, true);
    testing::LoopDevice loop(dir.File("disk.img"));
    testing::MountedFileSystem fs(loop.Device(), "mkfs.ext4 -q -F -m 0");
    const std::string line = loop.Device() + " is mounted read-write at " + fs.MountPoint() +
                             ": what the system writes there during the test shows as changed "
                             "data, not as a fault of the device.\n";
    const ProcessResult mounted =
        Cli({"/ALL", "/ACCESS=2", "/ACTION=0", "/START=" + loop.Device()});
    EXPECT_EQ(mounted.exitCode, 0) << mounted.output;
    EXPECT_TRUE(Contains(mounted.output, line)) << mounted.output;

    ASSERT_EQ(testing::RunCommand("mount -o remount,ro " + fs.MountPoint()), 0);
    const ProcessResult readOnly =
        Cli({"/ALL", "/ACCESS=2", "/ACTION=0", "/START=" + loop.Device()});
    EXPECT_EQ(readOnly.exitCode, 0) << readOnly.output;
    EXPECT_FALSE(Contains(readOnly.output, "is mounted read-write")) << readOnly.output;
}

// The lists as the console prints them: each disk with its backing file, each volume
// with its size and the disk it is on; the temporary file offers only volumes it can
// write a file to.
TEST(CliOnDevices, ListsTellDevicesApartAndTheTemporaryFileNeedsAWritableMount) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string mountedFile = dir.File("mounted.img");
    const std::string fatFile = dir.File("fat.img");
    const std::string readOnlyFile = dir.File("readonly.img");
    CreateFile(mountedFile, 16 * 1048576, 0, true);
    CreateFile(fatFile, 32 * 1048576, 0, true);
    CreateFile(readOnlyFile, 16 * 1048576, 0, true);
    testing::LoopDevice mountedLoop(mountedFile);
    testing::LoopDevice fatLoop(fatFile);
    testing::LoopDevice readOnlyLoop(readOnlyFile);
    testing::MountedFileSystem mounted(mountedLoop.Device(), "mkfs.ext4 -q -F -L WRITABLE");
    testing::MountedFileSystem readOnly(readOnlyLoop.Device(), "mkfs.ext4 -q -F -L LOCKED");
    // The file system is made and mounted first and turned read-only afterwards. This is an
    // ASSERT, since the expectations about a locked volume mean nothing if the remount fails.
    ASSERT_EQ(testing::RunCommand("mount -o remount,ro " + readOnly.MountPoint()), 0);
    // This one is formatted but not mounted, which makes it the volume a temporary file cannot use
    // for the other reason.
    ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 16 -n CARD " + fatLoop.Device() + " >/dev/null"),
              0);
    // The labels and file system types were written after the loop devices appeared, so the udev
    // records have to be brought up to date before the lists are read.
    testing::RefreshUdevRecords({mountedLoop.Device(), fatLoop.Device(), readOnlyLoop.Device()});

    const std::string tempList = Cli({"--list", "/ALL"}).output;
    EXPECT_TRUE(Contains(tempList, mounted.MountPoint() + "/ - \"WRITABLE\" [ext4] 16.00 MB on " +
                                       mountedLoop.Device() + " \"" + mountedFile + "\"\n"))
        << tempList;
    // The label is part of the search because the device may still be listed as a disk, with its
    // backing file in that place.
    EXPECT_FALSE(Contains(tempList, fatLoop.Device() + " - \"CARD\"")) << tempList;
    EXPECT_FALSE(Contains(tempList, readOnly.MountPoint())) << tempList;
    // The disks: the backing file is the model a loop device has.
    EXPECT_TRUE(Contains(tempList, mountedLoop.Device() + " - \"" + mountedFile + "\" ["))
        << tempList;

    const std::string volumeList = Cli({"--list", "/ALL", "/ACCESS=1"}).output;
    // /ACCESS=1 lists volumes without asking for a writable mount, so the two left out above
    // appear here: the FAT volume under its device, the read-only one under its mount point.
    EXPECT_TRUE(Contains(
        volumeList, fatLoop.Device() + " - \"CARD\" [FAT16] 32.00 MB on \"" + fatFile + "\"\n"))
        << volumeList;
    EXPECT_TRUE(Contains(volumeList, readOnly.MountPoint() + "/ - \"LOCKED\" [ext4] 16.00 MB"))
        << volumeList;

    const ProcessResult unmounted =
        Cli({"/ALL", "/ACCESS=0", "/ACTION=1", "/START=" + fatLoop.Device()});
    EXPECT_EQ(unmounted.exitCode, 2) << unmounted.output;
    EXPECT_TRUE(
        Contains(unmounted.output,
                 fatLoop.Device() + ": not mounted: a temporary file needs a mounted volume"))
        << unmounted.output;
    const ProcessResult locked =
        Cli({"/ALL", "/ACCESS=0", "/ACTION=1", "/START=" + readOnly.MountPoint()});
    EXPECT_EQ(locked.exitCode, 2) << locked.output;
    EXPECT_TRUE(Contains(locked.output, "mounted read-only")) << locked.output;
    EXPECT_FALSE(std::filesystem::exists(readOnly.MountPoint() + "/$drovask.tmp"));
}

// Whether text names device itself, not only a longer name it begins (/dev/loop1 in
// /dev/loop12 or /dev/loop1p1).
bool NamesDevice(const std::string& text, const std::string& device) {
    // Goes on one character after each hit, since an early hit may be part of a longer name: in
    // "/dev/loop12 /dev/loop1:" the first is followed by "2" and is passed over, the second by ":"
    // and counts.
    for (size_t at = text.find(device); at != std::string::npos; at = text.find(device, at + 1)) {
        const size_t end = at + device.size();
        if (end == text.size() || (!std::isalnum(static_cast<unsigned char>(text[end]))))
            return true;
    }
    return false;
}

// The fault disk's read count once nothing has read it for 300 ms (at most 5 s): the
// flush of its caches has others (udev) look at it again a moment later.
std::uint64_t SettledReadCount(const testing::FaultDisk& disk) {
    std::uint64_t count = disk.ReadCount();
    // Seventeen rounds at most, about 5 s. Two equal readings 300 ms apart end the wait; if the
    // count keeps changing, the last one is returned and the caller compares against a number that
    // is still moving.
    for (int waited = 0; waited < 5000; waited += 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::uint64_t now = disk.ReadCount();
        if (now == count)
            break;
        count = now;
    }
    return count;
}

// A run whose /START names a device node reads that device alone: a slow disk attached
// beside it is neither probed nor named.
TEST(CliOnDevices, AStartNamingADeviceNodeTouchesNoOtherDevice) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::FaultDiskOptions slowOptions;
    slowOptions.size = 4 * 1048576;
    slowOptions.delayMs = 50;
    testing::FaultDisk slow(slowOptions);
    TempDir dir;
    CreateFile(dir.File("disk.img"), 8 * 1048576, 0, true);
    testing::LoopDevice loop(dir.File("disk.img"));
    testing::RefreshUdevRecords(
        {slow.Device(), loop.Device()});  // udev's own probe of both is done

    // The counter sees a probe that reaches the slow disk.
    slow.DropCaches();
    // Read after the caches are dropped; a probe answered from the page cache would not reach the
    // disk and would not be counted.
    const std::uint64_t beforeProbe = slow.ReadCount();
    // blkid fails on a disk with nothing it knows, so its status is ignored; that it reads is what
    // matters.
    testing::RunCommand("blkid -p " + slow.Device() + " >/dev/null 2>&1");
    // Guards the rest of the test: with a counter that stands still, both cases below would find
    // the disk untouched.
    ASSERT_GT(slow.ReadCount(), beforeProbe) << "the fault disk does not count its reads";

    struct Case {
        std::vector<std::string> arguments;
    } const cases[] = {
        {{"/ALL", "/ACCESS=2", "/ACTION=0", "/START=" + loop.Device()}},
        {{"/ALL", "/ACCESS=1", "/ACTION=0", "/START=" + loop.Device()}},
    };
    // Other processes (udev, tests running beside this one) may read the slow disk at any
    // time; the program would read it on every run. So a case passes when one of three runs
    // leaves the count as it was.
    for (const auto& c : cases) {
        bool untouched = false;
        // Stops at the first run that leaves the count alone. The other checks inside the loop
        // must hold on each attempt, since noise from outside cannot excuse a wrong name or
        // status.
        for (int attempt = 0; attempt < 3 && !untouched; ++attempt) {
            // Without this, data cached by an earlier attempt could serve a read by the program,
            // and the count would stay the same.
            slow.DropCaches();
            const std::uint64_t before = SettledReadCount(slow);
            const ProcessResult run = Cli(c.arguments);
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(Contains(run.output, "Test completed, total 0 errors found."))
                << run.output;
            EXPECT_FALSE(NamesDevice(run.output, slow.Device())) << run.output;
            untouched = slow.ReadCount() == before;
        }
        EXPECT_TRUE(untouched) << c.arguments[1] << ": the slow disk was read on every run";
    }
}

}  // namespace
}  // namespace drovask
