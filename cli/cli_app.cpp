/*
 * Takes the console program from its arguments to its exit status. RunCli first answers the
 * switches that print something and end, then bad usage, and sets up language and number formats
 * before a list or a run. A run's options come from ChooseRun, which puts /START through the
 * device lists and option rules, or are set by hand for --demo. They go into a TRunSession that is
 * prepared, started, polled for stop signals and joined, in this order. The map, speeds and
 * closing messages are printed after that.
 */
#include "cli/cli_app.h"

#include "report/program_version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/action_help.h"
#include "cli/cli_options.h"
#include "cli/lang_keys.h"
#include "cli/terminal_text.h"
#include "discovery/device_lists.h"
#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_state.h"
#include "engine/speed_text.h"
#include "mui/program_dictionary.h"
#include "options/command_line.h"
#include "options/option_rules.h"
#include "options/run_selection.h"
#include "platform/block_devices.h"
#include "platform/scratch_file.h"
#include "platform/stop_signals.h"
#include "report/report_target.h"
#include "run/action_table.h"
#include "run/run_session.h"
#include "run/run_test.h"
#include "text/format_settings.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// The help and the message at the start of the demonstration give this size in words, so they have
// to change with it.
constexpr int64_t kDemoImageSize = 64LL * 1024 * 1024;

// Both halves are printed with fputs, not as a format, so a percent sign in them would need no
// doubling.
const char kHelpBeforeActions[] =
    "Usage: drovask-cli [switches]\n"
    "Tests a drive for areas that cannot be read or written and for areas that return\n"
    "other data than was written.\n"
    "\n"
    "  /ACCESS=n     0 temporary file on a mounted volume (the default), 1 a volume's\n"
    "                device node, 2 a whole disk's device node or a disk image file\n";
// Between the two: the actions, from their table (cli/action_help.h).
const char kHelpAfterActions[] =
    "  /NEWPART=T    with /ACTION=2: replace the partition table by one partition of\n"
    "                type T over the whole disk, holding an empty file system: FAT16,\n"
    "                FAT32, FAT32LBA or FAT16LBA; \",ACTIVE\" appended makes it bootable\n"
    "                (asks first unless /SURE); with /ACTION=6 on a whole disk: when the\n"
    "                check finds less than announced, one partition over the usable size\n"
    "  /ALIGN=1M     with /NEWPART: the partition starts at 1 MiB (sector 2048) and its\n"
    "                size is whole MiB, as suits the erase blocks of flash memory; the\n"
    "                capacity check's partition is always laid out so\n"
    "  /FILE=path    the image file of a save or load; a name ending in .zim is a\n"
    "                compressed image, any other a raw one\n"
    "  /LEVEL=n      compression level of a .zim save: 1 fastest to 9 smallest\n"
    "                (the default); the image is one zlib stream at any level\n"
    "  /MAPFILE=path save to a raw image: keep a map of what was read in GNU ddrescue's\n"
    "                map file format; a save with an existing map file and image goes on\n"
    "                where it ended (after a stop, a kill or a device that went away)\n"
    "  /RETRIES=n    save: read the sectors that failed n more times at the end\n"
    "  /PATTERN=n    write and read test: 0 small pattern set, 1 full pattern set,\n"
    "                2 delayed write, 3 delayed verify of the /DELAYED pattern\n"
    "                capacity check: 0 fast probe that keeps the data (the default),\n"
    "                1 full test that writes and verifies every sector (destroys the\n"
    "                data; also on the temporary file of /ACCESS=0)\n"
    "  /DESTRUCTIVE  capacity probe and speed check: no backup of the sectors they\n"
    "                overwrite (faster; asks the destructive-data question)\n"
    "  /RANDOMMS=n   speed check: each random phase runs n ms (default 10000)\n"
    "  /DELAYED=hh   pattern byte of the delayed write and verify (55, AA, 00, 01, ...)\n"
    "  /TESTLEN=n    0 one full pass, 1 until stopped, 2 /TESTCOUNT passes,\n"
    "                3 until a pass finds errors (tests and erase)\n"
    "  /TESTCOUNT=n  passes for /TESTLEN=2 (1 to 9999)\n"
    "  /START=name   the target: a mount point or a folder on the volume (/ACCESS=0),\n"
    "                a volume's device node such as /dev/sdb1 or sdb1 (/ACCESS=1), a\n"
    "                disk's device node such as /dev/sdb or a disk image file (/ACCESS=2)\n"
    "  /ALL          list fixed drives and disks too (without it only removable ones)\n"
    "  /NOWMI        find disks in /sys/block instead of asking the disk service\n"
    "  /SURE         do not ask before destroying the data on the target\n"
    "  /REPORT=file  when the run ends, write its report (a JSON document) as file\n"
    "  /NOSCROLL     accepted for the window's sake; the console keeps every line\n"
    "  /LOG=file     append every log line, with its local time, to file as the run goes\n"
    "  /LANG=name    the language of the texts, by its English name (German, French...);\n"
    "                without it the language of LC_ALL, LC_MESSAGES or LANG\n"
    "  --demo        the write and read test on a 64 MiB scratch image that is created\n"
    "                and removed again\n"
    "  --list        print both target lists, as /START can name their entries; the\n"
    "                volumes as /ACCESS offers them (0: mounted and writable only)\n"
    "  --lang-keys   print every text key with its English text: the start of a\n"
    "                new language section of drovask.lng\n"
    "  --help        this text\n"
    "  --version     the program's release\n"
    "\n"
    "Ctrl-C, SIGTERM or SIGHUP stop the run after the block in progress (or at once\n"
    "when a transfer is blocked and can be woken); a second one ends the program.\n"
    "Exit status: 0 completed without errors, 1 completed with errors found, 2 failed,\n"
    "3 interrupted, 64 bad usage. The capacity check: 0 genuine, 1 counterfeit capacity\n"
    "or bad sectors, 2 failure, 3 interrupted.\n";

// A scratch disk image created for the demonstration and removed afterwards. It is
// never made by a fixed name: in a shared /tmp a name chosen in advance could already
// be a link to somebody's disk, which the test would then overwrite.
class ScratchImage {
  public:
    // An unset or empty TMPDIR falls back to /tmp. An empty path afterwards means that no file was
    // made; RunCli tests for that before it uses the image.
    ScratchImage() {
        const char* tmp = std::getenv("TMPDIR");
        m_path =
            CreateScratchFile(tmp && *tmp ? tmp : "/tmp", "drovask-demo-", ".img", kDemoImageSize);
    }
    ~ScratchImage() {
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

// Gives the first value of a switch without surrounding blanks and tabs, and an empty text if
// nothing else is there. For " sdb " first is 1 and the last letter is at 3, so 3 - 1 + 1 = 3
// characters are kept.
std::string TrimmedSwitch(const TSwitches& switches, const char* name) {
    std::string value = switches.SwitchText(name, 1, "");
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace

namespace {

// The run the switches name, chosen through the same lists and rules as the window.
struct TChosenRun {
    TRunOptions options;
    bool skipConfirmation = false;
    // Any other value makes RunCli return it before the remaining fields are used, so they may be
    // incomplete then.
    int exitCode = kExitClean;  // not clean: nothing may run
    TReportTarget target;       // what the lists know of the target, for the report
};

// A /START that names a block device node or a file is resolved by itself; anything
// else (a mount point, a folder) needs the lists.
bool NamesDeviceOrFile(const std::string& path) {
    // With an error_code, a path that cannot be examined counts as no regular file instead of
    // throwing.
    std::error_code error;
    return !BlockDeviceNumberOf(path).empty() || std::filesystem::is_regular_file(path, error);
}

// A name that is not a path ("sdb") may also mean the node under /dev.
std::optional<std::string> DeviceNodeMeant(const std::string& start) {
    // Names that are written as paths mean just what they say, and an empty one would turn into
    // /dev/ itself. "sdb" gives /dev/sdb, while "./sdb" gives nothing.
    if (start.empty() || start.starts_with('/') || start.starts_with("./") ||
        start.starts_with("../"))
        return std::nullopt;
    return "/dev/" + start;
}

// Tries the name as typed and then the node under /dev, and takes the first that exists as the one
// target. ChooseRun has already turned away a name for which both exist, so the order does not
// decide between two targets. Mount points, folders and an empty /START get the system's lists.
TDeviceSources SourcesForStart(const std::string& start) {
    std::vector<std::string> paths{start};
    if (const auto node = DeviceNodeMeant(start))
        paths.push_back(*node);
    for (const auto& path : paths)
        if (NamesDeviceOrFile(path))
            return SingleTargetSources(path);
    return SystemDeviceSources();
}

// "sdb" with a file sdb in the working folder: testing the one meant may destroy the
// other (an image saved there under the device's name), so neither is guessed at.
std::string AmbiguousStart(const std::string& start) {
    const auto node = DeviceNodeMeant(start);
    // Both readings must exist to be in conflict: "sdb" with a file of that name but no such
    // device simply means the file. A name with a path in front has no second reading.
    if (!node || !NamesDeviceOrFile(start) || !NamesDeviceOrFile(*node))
        return {};
    return "/START=" + start + " names both " + *node + " and the file ./" + start + ": write " +
           *node + " or ./" + start + ".";
}

// Turns the switches into a run by the steps a target list needs: check the name, fill the lists,
// let the rules pick, then make the options. Failures are printed here and handed back through
// exitCode.
TChosenRun ChooseRun(const TSwitches& switches, const TCliOptions& cli, const TTerminal& terminal) {
    TChosenRun chosen;
    const std::string start = TrimmedSwitch(switches, "/START");
    // Asked before any list is built, because SourcesForStart would silently settle on one of the
    // two.
    if (const std::string ambiguous = AmbiguousStart(start); !ambiguous.empty()) {
        std::fprintf(stderr, "drovask-cli: %s\n", TerminalLine(ambiguous).c_str());
        chosen.exitCode = kExitUsage;
        return chosen;
    }
    TOptionRules rules;
    TDeviceLists lists(SourcesForStart(start));
    TRunFlags flags;
    bool started = false;
    bool notFound = false;
    // The hooks write to the local flags by reference, which holds because they are called from
    // RefreshDeviceLists while this function is running. Afterwards there are three cases: an
    // error was shown, a start was queued, or neither happened.
    TCommandLineHooks hooks;
    hooks.showError = [&](const std::string& text, const std::string& caption) {
        std::fprintf(terminal.out, "%s: %s\n", caption.c_str(), TerminalLines(text).c_str());
        notFound = true;
    };
    hooks.queueStart = [&] { started = true; };
    // Collects with true in place of the /ALL switch, whatever the user gave, but respects /NOWMI.
    hooks.collectWithAll = [&] { return lists.Collect(true, switches.SwitchPresent("/NOWMI")); };
    RefreshDeviceLists(switches, rules, lists, flags, hooks);
    // Tested before started, so that an error that was shown stops the run even if a start was
    // queued as well. The hint about the lists is added just for a name that was not found; other
    // errors speak for themselves.
    if (notFound) {
        if (flags.startProblem == TStartProblem::NotFound)
            std::fputs(switches.SwitchPresent("/ALL")
                           ? "drovask-cli --list /ALL shows what /START can name.\n"
                           : "Without /ALL only removable drives are listed; drovask-cli --list "
                             "shows what /START can name.\n",
                       terminal.out);
        chosen.exitCode = kExitFailed;
        return chosen;
    }
    if (!started) {
        std::fprintf(terminal.out, "Nothing can start: the target list is empty.\n");
        chosen.exitCode = kExitFailed;
        return chosen;
    }
    chosen.options = MakeRunOptions(rules, lists, flags);
    // On a mismatch the function goes on filling the result, but the exit code set here keeps
    // RunCli from running it.
    const std::string mismatch = MismatchWithSwitches(switches, chosen.options);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "drovask-cli: %s\n", TerminalLine(mismatch).c_str());
        chosen.exitCode = kExitUsage;
    }
    chosen.skipConfirmation = flags.skipConfirmation;
    // Without /RANDOMMS the value is 10000, the default that the help names.
    chosen.options.speedRandomMs = static_cast<uint64_t>(switches.SwitchInt("/RANDOMMS", 1, 10000));
    // These fields come from the parsed switches and not from MakeRunOptions, so they have to be
    // set after it, on the options it returned.
    TPartitionJob& job = chosen.options.partitionJob;
    job.console = true;
    job.newSystemId = cli.newSystemId;
    job.active = cli.newActive;
    job.aligned = cli.newAligned;
    job.skipQuestion = flags.skipConfirmation;
    // The lists end with this function, so what they know of the target is taken down now.
    chosen.target = DescribeTarget(chosen.options, &lists);
    return chosen;
}

int ListTargets(const TSwitches& switches, const TTerminal& terminal) {
    TDeviceLists lists(SystemDeviceSources());
    // The switches were checked: /ACCESS names an access type.
    lists.SetAccess(*AccessAt(switches.SwitchInt("/ACCESS", 1, 0)));
    const bool all = switches.SwitchPresent("/ALL");
    lists.Refresh(all, switches.SwitchPresent("/NOWMI"));
    const std::vector<std::string> lines = DeviceListLines(lists);
    for (const std::string& line : lines)
        std::fprintf(terminal.out, "%s\n", TerminalLine(line).c_str());
    // An empty list is said, on stderr, so that a script reading the entries reads none.
    if (lines.empty())
        std::fputs(all ? "No drive was found.\n"
                       : "No removable drive was found; /ALL lists fixed disks and loop devices "
                         "too.\n",
                   stderr);
    // Finding no drive is an answer and not a failure, so the status is the same as for a full
    // list.
    return kExitClean;
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal) {
    // For callers that bring no run body of their own.
    return RunCli(arguments, terminal, nullptr);
}

int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal,
           const TRunBody& body) {
    const TSwitches switches(arguments);
    const TCliOptions cli = ParseCliOptions(switches);
    // These three come before the usage error on purpose of order: with --help and a wrong switch
    // together, the help is printed and the status is clean. They also come before the dictionary
    // is installed.
    if (cli.showHelp) {
        std::fputs(kHelpBeforeActions, terminal.out);
        std::fputs(ActionSwitchHelp().c_str(), terminal.out);
        std::fputs(kHelpAfterActions, terminal.out);
        return kExitClean;
    }
    if (cli.showVersion) {
        std::fprintf(terminal.out, "Drovask %s\n", ProgramVersion());
        return kExitClean;
    }
    if (cli.langKeys) {
        std::fputs(LanguageKeysText().c_str(), terminal.out);
        return kExitClean;
    }
    if (!cli.usageError.empty()) {
        std::fprintf(stderr, "drovask-cli: %s\nTry drovask-cli --help.\n",
                     TerminalLine(cli.usageError).c_str());
        return kExitUsage;
    }

    // The texts of the run in the language of the user's settings or of /LANG.
    InstallProgramDictionary(switches.SwitchText("/LANG", 1, ""));
    // The language, the formats and the handler are in place before --list and ChooseRun, whose
    // messages come next. A format error goes to stderr, away from the output a script may read.
    SetFormatSettings(FormatSettingsFromLocale());
    SetFormatErrorHandler([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), TerminalLines(text).c_str());
    });
    // Comes before the demonstration, so --list together with --demo just lists.
    if (cli.list)
        return ListTargets(switches, terminal);

    // Clock and state are declared ahead of the view and the session that are given them, and so
    // are destroyed after them.
    SteadyClock clock;
    TRunState state;
    TerminalView view(terminal, state, clock);
    TChosenRun chosen;
    // Declared outside the branch and ahead of the session, so that the image is removed after the
    // session has ended. It is a pointer because the constructor creates a file, which must happen
    // for --demo alone.
    std::unique_ptr<ScratchImage> scratch;
    if (cli.demo) {
        scratch = std::make_unique<ScratchImage>();
        if (scratch->Path().empty()) {
            std::fprintf(stderr,
                         "drovask-cli: cannot create the scratch image for the demonstration.\n");
            return kExitFailed;
        }
        // The demonstration goes round ChooseRun, so /START and the device lists have no say in
        // what is overwritten. Access is the whole-disk type, which takes image files too, and one
        // pass with the small pattern set is made.
        chosen.options.access = TAccessType::Physical;
        chosen.options.action = TAction::WriteTest;
        chosen.options.variant = TPatternVariant::SmallSet;
        chosen.options.passCount = 1;
        chosen.options.target = scratch->Path();
        chosen.skipConfirmation = true;  // our own scratch file holds nobody's data
        chosen.target = DescribeTarget(chosen.options, nullptr);
        std::fprintf(terminal.out, "Write and read test of a 64 MiB scratch image: %s\n",
                     scratch->Path().c_str());
    } else {
        chosen = ChooseRun(switches, cli, terminal);
        if (chosen.exitCode != kExitClean)
            return chosen.exitCode;
    }

    TRunSetup setup;
    setup.options = chosen.options;
    setup.skipConfirmation = chosen.skipConfirmation;
    setup.logPath = TrimmedSwitch(switches, "/LOG");
    // Presence and path are passed separately, so that /REPORT without a name can be told from no
    // /REPORT at all.
    setup.reporting = switches.SwitchPresent("/REPORT");
    setup.reportPath = TrimmedSwitch(switches, "/REPORT");
    setup.switches = switches.Arguments();
    setup.target = chosen.target;
    TRunSession session(std::move(setup), view, state, clock, body);
    {
        // Caught from the question on: a stop signal while it waits for the answer is a
        // "No", so that the declined run ends as any other (its new log removed); during
        // the run it asks the run to stop.
        const StopSignals stopSignals;
        // Prepare decides whether anything runs. After a refusal nothing more is printed here; a
        // "No" ends with the interrupted status, so that a script does not take it for a completed
        // test.
        switch (session.Prepare()) {
            case TSessionStart::Refused:
                return kExitFailed;
            case TSessionStart::Declined:
                std::fprintf(terminal.out, "Nothing was done.\n");
                return kExitInterrupted;
            case TSessionStart::Ready:
                break;
        }
        session.Start();
        bool stopAsked = false;
        // Waits in slices of 50 ms, so a stop signal is noticed within about that time. The flag
        // sees to it that RequestStop is called once, though the loop may go round many more times
        // until the run has wound up.
        while (!session.WaitForEnd(std::chrono::milliseconds(50)))
            if (!stopAsked && StopSignalReceived()) {
                session.RequestStop();
                stopAsked = true;
            }
        // The outcome, the drive map and the speed points are read below on this thread, so the
        // run must be over first. The signal handling ends with this block, after the join.
        session.Join();
    }
    const TRunOutcome& outcome = session.Outcome();
    const TRunOptions& options = session.Options();

    // Low level initialization moves no blocks: its map would stay blank. The speed check's
    // figures are its last lines.
    if (outcome.summary.opened && options.action != TAction::PartEdit &&
        options.action != TAction::SpeedCheck)
        view.PrintDriveMap(session.DriveMap());
    // Last, as the map does not hold it: the speed by position of the streaming actions
    // (the speed check's own figures end its run instead).
    if (options.action != TAction::SpeedCheck)
        for (const std::string& line : SpeedSeriesLines(state.Speeds.Points()))
            view.AppendLog(line, kLogBlack);
    // The closing lines come after the map and the speeds, so that they stand at the end of the
    // output, where they are seen first.
    for (const std::string& line : outcome.lastLines)
        view.AppendLog(line, kLogRed);
    return outcome.exitCode;
}

}  // namespace drovask
