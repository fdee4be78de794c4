#include "cli/cli_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_options.h"
#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/format_settings.h"
#include "engine/run_state.h"
#include "engine/safe_format.h"
#include "engine/translate.h"
#include "run/run_test.h"

namespace drovask {

namespace {

constexpr int64_t kDemoImageSize = 64LL * 1024 * 1024;

const char kHelp[] =
    "Usage: drovask-cli [switches]\n"
    "Tests a drive for areas that cannot be read or written and for areas that return\n"
    "other data than was written.\n"
    "\n"
    "  /ACCESS=n     0 temporary file on a mounted volume (the default), 1 a volume's\n"
    "                device node, 2 a whole disk's device node or a disk image file\n"
    "  /ACTION=n     0 read stability test (the default), 1 write and read test,\n"
    "                3 save image, 4 load image, 5 full erase\n"
    "  /FILE=path    the image file of a save or load; a name ending in .zim is a\n"
    "                compressed image, any other a raw one\n"
    "  /PATTERN=n    write and read test: 0 small pattern set, 1 full pattern set,\n"
    "                2 delayed write, 3 delayed verify of the /DELAYED pattern\n"
    "  /DELAYED=hh   pattern byte of the delayed write and verify (55, AA, 00, 01, ...)\n"
    "  /TESTLEN=n    0 one full pass, 1 until stopped, 2 /TESTCOUNT passes,\n"
    "                3 until a pass finds errors (tests and erase)\n"
    "  /TESTCOUNT=n  passes for /TESTLEN=2 (1 to 9999)\n"
    "  /START=path   the target: a mount point or a folder on the volume (/ACCESS=0),\n"
    "                a device node such as /dev/sdb1 (/ACCESS=1), /dev/sdb or an image\n"
    "                file (/ACCESS=2)\n"
    "  /SURE         do not ask before destroying the data on the target\n"
    "  /NOSCROLL     accepted for the window's sake; the console keeps every line\n"
    "  --demo        the write and read test on a 64 MiB scratch image that is created\n"
    "                and removed again\n"
    "  --help        this text\n"
    "\n"
    "Ctrl-C stops the run after the block in progress.\n"
    "Exit status: 0 completed without errors, 1 completed with errors found, 2 failed,\n"
    "3 interrupted, 64 bad usage.\n";

void OnInterrupt(int) {
    TerminalView::interruptRequested = true;
    // A second Ctrl-C ends the program at once, e.g. on a transfer that hangs.
    std::signal(SIGINT, SIG_DFL);
}

// A scratch disk image created for the demonstration and removed afterwards.
class ScratchImage {
public:
    ScratchImage() {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/drovask-demo-" + std::to_string(::getpid()) + ".img";
        std::ofstream(m_path, std::ios::binary | std::ios::trunc).close();
        std::error_code error;
        std::filesystem::resize_file(m_path, kDemoImageSize, error);
        if (error)
            m_path.clear();
    }
    ~ScratchImage() {
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

int ExitCodeOf(const TRunSummary& summary) {
    if (!summary.opened)
        return kExitFailed;
    switch (summary.last.Status) {
        case trOk: return summary.totalErrors > 0 ? kExitErrorsFound : kExitClean;
        case trInterrupted: return kExitInterrupted;
        default: return kExitFailed;
    }
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, const TTerminal& terminal) {
    const TSwitches switches(arguments);
    TCliOptions options = ParseCliOptions(switches);
    if (options.showHelp) {
        std::fputs(kHelp, terminal.out);
        return kExitClean;
    }
    if (!options.usageError.empty() && !options.demo) {
        std::fprintf(stderr, "drovask-cli: %s\nTry drovask-cli --help.\n", options.usageError.c_str());
        return kExitUsage;
    }

    SetFormatSettings(FormatSettingsFromLocale());
    SetFormatErrorHandler([](const std::string& text, const std::string& caption) {
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    });

    std::unique_ptr<ScratchImage> scratch;
    if (options.demo) {
        scratch = std::make_unique<ScratchImage>();
        if (scratch->Path().empty()) {
            std::fprintf(stderr, "drovask-cli: cannot create the scratch image for the demonstration.\n");
            return kExitFailed;
        }
        options.run = TRunOptions{};
        options.run.access = atPhysical;
        options.run.action = taWriteTest;
        options.run.patternMode = 0;
        options.run.passCount = 1;
        options.run.target = scratch->Path();
        options.skipConfirmation = true;  // our own scratch file holds nobody's data
        std::fprintf(terminal.out, "Write and read test of a 64 MiB scratch image: %s\n",
                     scratch->Path().c_str());
    } else {
        options.run.target = ResolveStartTarget(options.run.access, options.start);
        if (options.run.target.empty()) {
            std::fprintf(terminal.out, "%s\n",
                         SafeFormat(Translate("tstDriveNotFound", "Drive \"%s\" not found!"), {options.start})
                             .c_str());
            return kExitFailed;
        }
    }

    SteadyClock clock;
    TRunState state;
    TDriveMap driveMap;
    ConfigureDriveMap(driveMap);
    TerminalView view(terminal, state, clock);
    TActionContext context{view, driveMap, state, clock};

    if (!ConfirmStart(options.run, options.skipConfirmation, view)) {
        std::fprintf(terminal.out, "Nothing was done.\n");
        return kExitInterrupted;
    }

    TerminalView::interruptRequested = false;
    std::signal(SIGINT, OnInterrupt);
    const TRunSummary summary = RunTest(options.run, context);
    std::signal(SIGINT, SIG_DFL);

    if (summary.opened)
        view.PrintDriveMap(driveMap);
    return ExitCodeOf(summary);
}

}  // namespace drovask
