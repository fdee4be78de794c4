// The log as a text file: the lines with their times, the run's log file that only
// grows, the view that writes it, and the saved log that replaces a file whole.
#include "run/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/interactive_step.h"
#include "engine/log_colors.h"
#include "engine/run_events.h"
#include "run/log_file_view.h"
#include "tests/support/loop_device.h"
#include "tests/support/recording_view.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::LogLine;
using testing::ReadWholeFile;
using testing::RecordingView;
using testing::TempDir;

// TimedLogLine and Append take the time as text, so a fixed one lets these tests compare whole
// lines byte by byte. Lines written through TLogFileView carry a time the test does not choose,
// and there only its form is checked.
constexpr const char* kTime = "2026-12-22 10:31:05";

// A control character becomes \x and two upper-case hex digits, so one text stays one line: CR LF
// turns into the eight characters \x0D\x0A. A tab and the bytes of UTF-8 letters stay as they are,
// and an empty text leaves the time alone, without a space after it.
TEST(TimedLogLine, OneLineWithTheTimeAndNoRawControlCharacter) {
    // The UTF-8 literals are split before the 1 because a hex escape takes in every hex digit that
    // follows: \xbb1 would be read as one value too large for a char.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"Pass #1 completed.", "2026-12-22 10:31:05 Pass #1 completed.\n"},
        {"", "2026-12-22 10:31:05\n"},
        {"a\tb", "2026-12-22 10:31:05 a\tb\n"},
        // A label or file name with a line break or an escape sequence.
        {"disk\nTest completed.img", "2026-12-22 10:31:05 disk\\x0ATest completed.img\n"},
        {"one\r\ntwo\x1b[2J\x7f", "2026-12-22 10:31:05 one\\x0D\\x0Atwo\\x1B[2J\\x7F\n"},
        {"Fehler bei Adresse 0000A000h: \xc2\xbb"
         "1\xc2\xab",
         "2026-12-22 10:31:05 Fehler bei Adresse 0000A000h: \xc2\xbb"
         "1\xc2\xab\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimedLogLine(kTime, c.text), c.line) << c.text;
}

TEST(LogFile, AppendsToWhatTheFileHoldsAndNeverEmptiesIt) {
    TempDir dir;
    // The unnamed stream in the next block is destroyed at the end of its statement, so the old
    // text is in the file before the first Open.
    const std::string path = dir.File("run.log");
    { std::ofstream(path) << "an older run\n"; }
    // Each turn opens the log anew and closes it by its destructor, so "second" comes from a later
    // open that must find and keep both lines before it.
    for (const char* text : {"first", "second"}) {
        // Starts at a value that is not success, so the check for 0 below shows that Open sets the
        // error when it succeeds, too.
        int error = -1;
        TLogFile file = TLogFile::Open(path, error);
        ASSERT_TRUE(file.IsOpen()) << error;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(file.Append(kTime, text), 0);
        // On the disk as soon as Append returns: nothing waits in a buffer.
        EXPECT_TRUE(ReadWholeFile(path).ends_with(std::string(kTime) + " " + text + "\n"));
    }
    // Comparing the whole file shows the old text still in front, the order of the two lines and
    // that nothing else was written.
    EXPECT_EQ(ReadWholeFile(path),
              std::string("an older run\n") + kTime + " first\n" + kTime + " second\n");
}

TEST(LogFile, APathThatCannotTakeALogIsRefusedWithTheSystemsReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    // The table holds only names and the errno value expected for each; the folder is made above
    // it and the FIFO below.
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.File("missing/run.log"), ENOENT},
        {dir.File("folder"), EISDIR},
        {dir.File("fifo"), ENXIO},  // nobody reads it: refused at once, not waited for
    };
    // The FIFO must exist before the loop: Open creates a file that is missing, so without this
    // line it would make a plain log under that name and succeed.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_FALSE(TLogFile::Open(c.path, error).IsOpen()) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // Open creates a missing file but not the folders on the way to it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    // The text is built from the path and the errno value alone, so no failed open is needed to
    // check it.
    EXPECT_EQ(
        LogFileErrorText(dir.File("missing/run.log"), ENOENT),
        "Cannot write the log file " + dir.File("missing/run.log") + ": No such file or directory");
}

// A link is never followed, wherever it points: somebody who can write to the log's folder
// (/tmp) must not be able to have a run as root append to a file of his choosing, nor
// create one where he likes.
TEST(LogFile, ASymbolicLinkIsRefusedAndWhatItPointsAtStaysAsItWas) {
    // The three links cover a file that exists, a name that does not and a folder. Each has its
    // own check after the loop that nothing happened at the far end.
    TempDir dir;
    { std::ofstream(dir.File("target")) << "not a log\n"; }
    std::filesystem::create_symlink(dir.File("target"), dir.File("to-file"));
    // Nothing named "made" exists. An open that followed this link and creates missing files would
    // make it, which the check after the loop would see.
    std::filesystem::create_symlink(dir.File("made"), dir.File("dangling"));
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_symlink(dir.File("folder"), dir.File("to-folder"));
    for (const char* name : {"to-file", "dangling", "to-folder"}) {
        int error = 0;
        EXPECT_FALSE(TLogFile::Open(dir.File(name), error).IsOpen()) << name;
        // The link to a folder gives ELOOP too, not the EISDIR that a folder itself gives: the
        // link is refused before its target counts.
        EXPECT_EQ(error, ELOOP) << name;
        // ELOOP gets a sentence of its own, as the system's text for it speaks of too many levels
        // of links and would not tell the user what to do.
        EXPECT_EQ(LogFileErrorText(dir.File(name), error),
                  "The log file " + dir.File(name) +
                      " is a symbolic link: it is not followed. Name the file itself.");
    }
    EXPECT_EQ(ReadWholeFile(dir.File("target")), "not a log\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("made")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder")));
    // A link among the folders of the path is the user's own way there, and followed.
    int error = 0;
    // Only the last part of the path may not be a link. This must come after the check that the
    // folder is empty, since it puts run.log there.
    TLogFile inFolder = TLogFile::Open(dir.File("to-folder/run.log"), error);
    EXPECT_TRUE(inFolder.IsOpen()) << error;
    EXPECT_EQ(inFolder.Append(kTime, "line"), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("folder/run.log")), std::string(kTime) + " line\n");
}

// A log file that its open created and that never got a line goes again with the log: a
// run declined at its question leaves none behind. A file that was there stays, and so does
// one that got a line, or one that somebody put in the created file's place meanwhile.
TEST(LogFile, OnlyAFileTheOpenCreatedAndNoLineReachedIsRemoved) {
    // A file stays if at least one of existed, line and replaced is true; only the first row has
    // none of them, and only its file goes.
    const struct {
        const char* name;
        bool existed;
        bool line;
        bool replaced;
        bool stays;
    } cases[] = {
        {"created, no line", false, false, false, false},
        {"created, a line", false, true, false, true},
        {"there before, no line", true, false, false, true},
        {"created, no line, replaced meanwhile", false, false, true, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File("run.log");
        // This file is as empty as one that Open has just created, so its size cannot tell the two
        // apart: the log has to know whether its own open made it.
        if (c.existed)
            std::ofstream{path};  // empty, as a user may prepare it
        {
            // The log lives only in this inner scope, so its destructor has run when the check
            // below the scope looks for the file.
            int error = 0;
            TLogFile file = TLogFile::Open(path, error);
            ASSERT_TRUE(file.IsOpen()) << c.name << ": " << error;
            // Both objects die at the end of the scope, first moved and then file. If file still
            // took itself for the owner, it would remove the log in the row where moved has
            // written a line, as file itself got none.
            TLogFile moved = std::move(file);  // the moved-from log removes nothing
            EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
            if (c.line) {
                EXPECT_EQ(moved.Append(kTime, "line"), 0);
            }
            if (c.replaced) {
                // The path stays the same but now names another file. A log that removed by path
                // alone would delete it. While the log holds the first file open, that file's
                // inode number cannot be reused, so the two can be told apart.
                std::filesystem::remove(path);
                std::ofstream{path};
            }
        }
        EXPECT_EQ(std::filesystem::exists(path), c.stays) << c.name;
    }
}

// Two runs with one log: the run that created it and is declined leaves it to the other
// run that has it open, whose lines reach the file under its name.
TEST(LogFile, ALogAnotherRunHasOpenStaysWhenTheRunThatCreatedItIsDeclined) {
    TempDir dir;
    const std::string path = dir.File("run.log");
    int error = 0;
    // The optional lets the test end this log at a chosen moment while the other one is still
    // open.
    std::optional<TLogFile> declined = TLogFile::Open(path, error);
    ASSERT_TRUE(declined->IsOpen()) << error;
    TLogFile other = TLogFile::Open(path, error);
    ASSERT_TRUE(other.IsOpen()) << error;
    // The creator ends here without a line, which would remove the file if nobody else had it
    // open.
    declined.reset();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(other.Append(kTime, "the other run"), 0);
    // Reading by path is what counts: if the name had been removed, Append would still return 0
    // while its line went to a file without a name.
    EXPECT_EQ(ReadWholeFile(path), std::string(kTime) + " the other run\n");
}

// The descriptor of a pipe that this process holds, named as a shell's process
// substitution names it: /dev/fd/N is a link into /proc, and is taken.
TEST(LogFile, ADescriptorOfThisProcessIsTakenThroughDevFd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int error = 0;
    {
        // ends[1] is the write end. The inner scope closes what the log opened; the test's own
        // copy is closed after it.
        TLogFile file = TLogFile::Open("/dev/fd/" + std::to_string(ends[1]), error);
        ASSERT_TRUE(file.IsOpen()) << error;
        EXPECT_EQ(file.Append(kTime, "through /dev/fd"), 0);
    }
    ::close(ends[1]);
    char got[64] = {};
    // With the write ends closed, read returns 0 instead of waiting if no line came. The expected
    // line has 36 bytes and fits the buffer.
    const ssize_t count = ::read(ends[0], got, sizeof got - 1);
    ::close(ends[0]);
    // A failed read returns -1, which would become a huge length; it is taken as an empty text, so
    // the comparison fails plainly.
    EXPECT_EQ(std::string(got, count > 0 ? count : 0), std::string(kTime) + " through /dev/fd\n");
}

// A pipe that somebody reads, as `/LOG=>(tee run.log)` gives, takes the lines.
TEST(LogFile, AFifoWithAReaderTakesTheLines) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The reader must be there before Open, which otherwise gives ENXIO. O_NONBLOCK lets this open
    // return without a writer and keeps the read below from waiting.
    const int reader = ::open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int error = 0;
    TLogFile file = TLogFile::Open(dir.File("fifo"), error);
    ASSERT_TRUE(file.IsOpen()) << error;
    EXPECT_EQ(file.Append(kTime, "through a pipe"), 0);
    char got[64] = {};
    const ssize_t count = ::read(reader, got, sizeof got - 1);
    ::close(reader);
    EXPECT_EQ(std::string(got, count > 0 ? count : 0), std::string(kTime) + " through a pipe\n");
}

TEST(LogFile, ABlockDeviceIsRefusedAndKeepsItsData) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    // One known byte fills the whole image, so a log line written anywhere on the device would
    // show in the comparison at the end.
    testing::CreateFile(dir.File("disk.img"), 1048576, 0x5A);
    testing::LoopDevice loop(dir.File("disk.img"));
    int error = 0;
    EXPECT_FALSE(TLogFile::Open(loop.Device(), error).IsOpen());
    // The system lets root open a block device for writing, so this refusal is the log's own rule.
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(ReadWholeFile(dir.File("disk.img")), std::string(1048576, '\x5A'));
}

TEST(LogFileView, EveryLineGoesToTheViewAndToTheFileInOrder) {
    TempDir dir;
    const std::string path = dir.File("run.log");
    RecordingView shown;
    // The view is passed for the message of a failed open; after a good one it must have received
    // nothing.
    std::optional<TLogFile> file = OpenRunLogFile(path, shown);
    ASSERT_TRUE(file);
    EXPECT_TRUE(shown.log.empty());
    // The log moves into the view, which then owns it. shown is only referred to and has to
    // outlive view, as its place before it ensures.
    TLogFileView view(shown, std::move(*file));
    view.AppendLog("Write and read test of disk.img", kLogBlack);
    view.ClearLog();  // the window's log empties, the file keeps its lines
    view.AppendLog("Error at address 00000000h.", kLogRed);
    view.AppendLog("", kLogDefault);
    // A label is for the window only: the count of lines below would be four if it reached the
    // file.
    view.SetLabel(TLabel::Stage, "Writing");

    const std::vector<LogLine> expected = {{"Write and read test of disk.img", kLogBlack},
                                           {"Error at address 00000000h.", kLogRed},
                                           {"", kLogDefault}};
    // The first line went to the window before ClearLog, so only the two after it are left there,
    // while the file is compared with all three.
    EXPECT_EQ(shown.log, std::vector<LogLine>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(shown.clearLogCalls, 1);
    EXPECT_EQ(shown.labels[TLabel::Stage], "Writing");
    const std::string text = ReadWholeFile(path);
    std::vector<std::string> lines;
    // Cuts the text at its line feeds; each round starts one past the last one. The assertion
    // stops the test if the file does not end with a line feed, as an unfinished write would leave
    // it.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "an unfinished line";
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // "YYYY-MM-DD hh:mm:ss" and the text.
        ASSERT_GE(lines[i].size(), 19u) << lines[i];
        // The time comes from the clock, so only the separators at 4, 7, 10, 13 and 16 are
        // checked: 2026-12-22 10:31:05 gives two hyphens, a space and two colons.
        EXPECT_EQ(lines[i].substr(4, 1) + lines[i].substr(7, 1) + lines[i].substr(10, 1) +
                      lines[i].substr(13, 1) + lines[i].substr(16, 1),
                  "-- ::")
            << lines[i];
        // The time fills places 0 to 18, the space is at 19 and the text starts at 20. The line of
        // an empty text has just 19 characters, and substr(20) would throw on it.
        EXPECT_EQ(lines[i].size() > 19 ? lines[i].substr(20) : "", expected[i].text);
    }
}

// Every call reaches the view the user sees: a call left to RunView's default would
// lose, for example, the window's partition editor or its questions' answers.
class CallRecorder : public RunView {
  public:
    // One entry for each call overridden below, in order, with its text or number if it has one.
    // Colours, captions, icons and pages are not recorded, so a mix-up of those would go unseen
    // here. A method added to RunView needs an override here and a call in the test.
    std::vector<std::string> calls;

    void ClearLog() override { calls.push_back("ClearLog"); }
    void AppendLog(const std::string& text, uint32_t) override {
        calls.push_back("AppendLog " + text);
    }
    void SetLabel(TLabel, const std::string& text) override { calls.push_back("SetLabel " + text); }
    void SetProgressMax(int64_t maximum) override {
        calls.push_back("SetProgressMax " + std::to_string(maximum));
    }
    void SetProgress(int64_t position) override {
        calls.push_back("SetProgress " + std::to_string(position));
    }
    void DriveMapChanged(const TDriveMap&) override { calls.push_back("DriveMapChanged"); }
    void SetRunning(bool running) override {
        calls.push_back(running ? "SetRunning on" : "SetRunning off");
    }
    void ShowPage(TPage) override { calls.push_back("ShowPage"); }
    void ProcessMessages() override { calls.push_back("ProcessMessages"); }
    TMsgAnswer MessageBox(const std::string& text, const std::string&, TMsgIcon,
                          TMsgButtons) override {
        calls.push_back("MessageBox " + text);
        // The test expects this same answer from the outer view, so the answer has to come back
        // through it and not just the question go out.
        return TMsgAnswer::Yes;
    }
    void ReplugPrompt(const std::string& text, const std::string&) override {
        calls.push_back("ReplugPrompt " + text);
    }
    bool RunInteractiveStep(TInteractiveStep&) override {
        calls.push_back("RunInteractiveStep");
        return true;
    }
    void RefreshDeviceLists() override { calls.push_back("RefreshDeviceLists"); }
    void OnEvent(const TRunEvent&) override { calls.push_back("OnEvent"); }
};

TEST(LogFileView, PassesEveryCallOnWithItsAnswer) {
    TempDir dir;
    CallRecorder shown;
    std::optional<TLogFile> file = OpenRunLogFile(dir.File("run.log"), shown);
    ASSERT_TRUE(file);
    TLogFileView view(shown, std::move(*file));
    TDriveMap map;
    TInteractiveStep step;
    view.ClearLog();
    // This line also goes to the file, but a good write adds no call of its own: the list below
    // has one AppendLog.
    view.AppendLog("line", kLogBlack);
    view.SetLabel(TLabel::Stage, "Reading");
    view.SetProgressMax(10);
    view.SetProgress(3);
    view.DriveMapChanged(map);
    view.SetRunning(true);
    view.ShowPage(TPage::Log);
    view.ProcessMessages();
    EXPECT_EQ(view.MessageBox("Go on?", "Warning!", TMsgIcon::Warning, TMsgButtons::YesNo),
              TMsgAnswer::Yes);
    view.ReplugPrompt("Replug", "Information");
    EXPECT_TRUE(view.RunInteractiveStep(step));
    view.RefreshDeviceLists();
    view.OnEvent(TRunEvent{});
    const std::vector<std::string> expected = {"ClearLog",
                                               "AppendLog line",
                                               "SetLabel Reading",
                                               "SetProgressMax 10",
                                               "SetProgress 3",
                                               "DriveMapChanged",
                                               "SetRunning on",
                                               "ShowPage",
                                               "ProcessMessages",
                                               "MessageBox Go on?",
                                               "ReplugPrompt Replug",
                                               "RunInteractiveStep",
                                               "RefreshDeviceLists",
                                               "OnEvent"};
    // The lists must match exactly, so a call that is lost, doubled or out of order fails the
    // test.
    EXPECT_EQ(shown.calls, expected);
}

TEST(LogFileView, AFailedWriteIsToldOnceAndTheLogGoesOn) {
    RecordingView shown;
    // /dev/full can be opened for writing, but each write to it fails with ENOSPC. That puts the
    // failure in Append and not in the open.
    std::optional<TLogFile> file = OpenRunLogFile("/dev/full", shown);
    ASSERT_TRUE(file) << "a character device takes a log";
    TLogFileView view(shown, std::move(*file));
    view.AppendLog("one", kLogBlack);
    view.AppendLog("two", kLogBlack);
    // The line itself is shown first and the red message after it. The second line brings no
    // further message, so a full disk does not flood the window's log.
    const std::vector<LogLine> expected = {
        {"one", kLogBlack},
        {"Cannot write the log file /dev/full: No space left on device", kLogRed},
        {"two", kLogBlack}};
    EXPECT_EQ(shown.log, expected);
}

TEST(OpenRunLogFile, AFileThatCannotBeOpenedIsARedLine) {
    TempDir dir;
    RecordingView shown;
    // A failed open gives an empty optional and tells the view itself, so the caller has no
    // message to add.
    EXPECT_FALSE(OpenRunLogFile(dir.File("missing/run.log"), shown));
    const std::vector<LogLine> expected = {
        {"Cannot write the log file " + dir.File("missing/run.log") + ": No such file or directory",
         kLogRed}};
    EXPECT_EQ(shown.log, expected);
}

TEST(SaveTextFile, ReplacesTheFileWholeAndLeavesNothingBeside) {
    TempDir dir;
    const std::string path = dir.File("saved.log");
    { std::ofstream(path) << std::string(10000, 'o'); }
    // An empty string means success; a failure returns its reason. The old text is far longer than
    // the new one, so overwriting it in place without cutting it would leave a tail of it.
    EXPECT_EQ(SaveTextFile(path, "new\n"), "");
    EXPECT_EQ(ReadWholeFile(path), "new\n");
    // The folder may hold only saved.log; a temporary file left beside it would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
}

TEST(SaveTextFile, AFailureSaysWhyAndLeavesNoFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder"));
    // The reason comes without the path, unlike the text of LogFileErrorText, so a caller has to
    // name the file itself.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.File("missing/saved.log"), "No such file or directory"},
        {dir.File("folder"), "it is not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SaveTextFile(c.path, "text\n"), c.reason) << c.path;
        // The folder given as the target must not receive the text or a temporary file either.
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder")));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(SaveTextFile, ASymbolicLinkIsRefusedAndLeftAsItWasWithWhatItPointsAt) {
    TempDir dir;
    { std::ofstream(dir.File("target.log")) << "old\n"; }
    const struct {
        std::string link;
        std::string pointsAt;
    } cases[] = {
        {dir.File("to-file.log"), dir.File("target.log")},
        {dir.File("dangling.log"), dir.File("none.log")},
    };
    for (const auto& c : cases) {
        std::filesystem::create_symlink(c.pointsAt, c.link);
        EXPECT_EQ(SaveTextFile(c.link, "new\n"),
                  "it is a symbolic link: it is not replaced. Name the file itself.")
            << c.link;
        // is_symlink looks at the link and not at its target, so it also holds for the dangling
        // one. A rename over the link would have put a plain file here.
        EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << c.link;
        EXPECT_EQ(std::filesystem::read_symlink(c.link), c.pointsAt);
    }
    EXPECT_EQ(ReadWholeFile(dir.File("target.log")), "old\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.log")));
    // The three entries are target.log and the two links; none.log was not created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              3)
        << "a temporary file was left";
}

}  // namespace
}  // namespace drovask
