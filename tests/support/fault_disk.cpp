/*
 * Runs the separate program drovask-faultdisk, which serves a disk image with chosen faults
 * through a FUSE mount, and offers it to tests as a file or a loop device. The options become a
 * command line; the constructor forks the program, waits until the mount shows a file of the right
 * size, and only then attaches the loop device. Stop undoes this in reverse: loop device, mount,
 * process, directories. The program's output goes to a log in the base directory, which is also
 * where the hang queries and the error messages get their text. Tests can ask
 * FaultDiskUnavailableReason first, as all this needs device access and FUSE.
 */
#include "tests/support/fault_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The timeout message in WaitForFile spells out "within 10 s", so the two must change together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
// Stop can spend this time up to three times: on the loop device, after the unmount and after
// SIGTERM.
constexpr auto kExitTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Both ends in decimal with a dash between: from 4096 and to 8192 give "4096-8192".
std::string RangeArgument(const FaultRange& range) {
    return std::to_string(range.from) + "-" + std::to_string(range.to);
}

// Takes the raw status from waitpid. "exited with status 127" is what a failed exec looks like,
// since the child then leaves with that code.
std::string ExitText(int status) {
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
}

// Waits up to timeout for pid to end; true when it was reaped.
bool ReapWithin(pid_t pid, Clock::duration timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        // ECHILD means that there is no such child left to wait for, which counts as ended. The
        // status is not written then, so callers set it to 0 beforehand and see a normal exit.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        // Checked after the attempt, so a process that has already ended is reaped even with no
        // time left.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// True once no loop device is backed by file (a detach is deferred while, say, udev still
// has the device open for a probe).
bool LoopReleasedWithin(const std::string& device, const std::string& file,
                        Clock::duration timeout) {
    // For /dev/loop0 this is /sys/block/loop0/loop/backing_file, which exists only while a file is
    // attached.
    const std::string backing =
        "/sys/block/" + std::filesystem::path(device).filename().string() + "/loop/backing_file";
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::string name;
        std::ifstream(backing) >> name;
        // The name stays empty when the entry is gone. Comparing with the file also accepts a
        // device that was meanwhile attached to another one.
        if (name != file)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// A stream writes 2.5 as "2.5" and 20 as "20", where std::to_string would give "2.500000".
std::string RateArgument(double mbps) {
    std::ostringstream text;
    text << mbps;
    return text.str();
}

// A speed or latency of 0 means that none was asked for, and its option is left out. A slow zone
// joins range and rate with a colon: 0 to 1048576 at 0.5 gives "0-1048576:0.5".
void AddSpeedArguments(const FaultDiskOptions& options, std::vector<std::string>& arguments) {
    if (options.readMbps > 0)
        arguments.insert(arguments.end(), {"--read-mbps", RateArgument(options.readMbps)});
    if (options.writeMbps > 0)
        arguments.insert(arguments.end(), {"--write-mbps", RateArgument(options.writeMbps)});
    if (options.latencyUs > 0)
        arguments.insert(arguments.end(), {"--latency-us", std::to_string(options.latencyUs)});
    for (const FaultDiskOptions::SlowZone& zone : options.slowZones)
        arguments.insert(arguments.end(), {"--slow-zone", RangeArgument(zone.range) + ":" +
                                                              RateArgument(zone.mbps)});
}

}  // namespace

// Only what was set is passed on, and an option that takes a range is repeated for each one. The
// program's path and the mount directory are not included; the constructor puts them around this
// list.
std::vector<std::string> FaultDiskOptions::Arguments() const {
    std::vector<std::string> arguments = {"--size", std::to_string(size)};
    if (!backingFile.empty())
        arguments.insert(arguments.end(), {"--backing", backingFile});
    for (const FaultRange& range : readFail)
        arguments.insert(arguments.end(), {"--read-fail", RangeArgument(range)});
    for (const FaultRange& range : writeFail)
        arguments.insert(arguments.end(), {"--write-fail", RangeArgument(range)});
    for (const FaultRange& range : unstable)
        arguments.insert(arguments.end(), {"--unstable", RangeArgument(range)});
    // Tests whether a capacity was given, not whether it is above zero, so a capacity of 0 is
    // still passed. pastCapacity has no effect without it.
    if (capacity) {
        arguments.insert(arguments.end(),
                         {"--capacity", std::to_string(*capacity), "--past-capacity",
                          pastCapacity == PastCapacity::Wrap ? "wrap" : "lose"});
    }
    if (wrapPeriod)
        arguments.insert(arguments.end(), {"--wrap-period", std::to_string(*wrapPeriod)});
    if (delayMs > 0)
        arguments.insert(arguments.end(), {"--delay-ms", std::to_string(delayMs)});
    if (failDelayMs > 0)
        arguments.insert(arguments.end(), {"--fail-delay-ms", std::to_string(failDelayMs)});
    // The number of failures follows the range: 0 to 4096 with 2 failures gives "0-4096:2".
    for (const Flaky& one : flaky)
        arguments.insert(arguments.end(), {"--flaky", RangeArgument(one.range) + ":" +
                                                          std::to_string(one.failures)});
    if (vanishAfter)
        arguments.insert(arguments.end(), {"--vanish-after", std::to_string(*vanishAfter)});
    if (vanishAs != Vanish::Failing)
        arguments.insert(
            arguments.end(),
            {"--vanish-as", vanishAs == Vanish::Unplugged ? "unplugged" : "no-medium"});
    if (hangAfter)
        arguments.insert(arguments.end(), {"--hang-after", std::to_string(*hangAfter)});
    if (hangCount)
        arguments.insert(arguments.end(), {"--hang-count", std::to_string(*hangCount)});
    AddSpeedArguments(*this, arguments);
    return arguments;
}

// The path is fixed when the tests are built. An empty result means that the build had no such
// program, and both callers check for it.
std::string FaultDiskProgramPath() {
#ifdef DROVASK_FAULTDISK_PATH
    return DROVASK_FAULTDISK_PATH;
#else
    return {};
#endif
}

// Returns the first obstacle found, or an empty string when a fault disk can be started.
std::string FaultDiskUnavailableReason() {
    const std::string devices = DeviceTestsUnavailableReason();
    if (!devices.empty())
        return devices;
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "no usable /dev/fuse: the fault-injecting disk needs FUSE";
    const std::string program = FaultDiskProgramPath();
    if (program.empty())
        return "drovask-faultdisk was not built (configure with -DDROVASK_BUILD_TOOLS=ON)";
    if (access(program.c_str(), X_OK) != 0)
        return "drovask-faultdisk is missing at " + program;
    return {};
}

// Compares the second field of each mount line, the mount point, with the whole path. A directory
// that merely lies below some mount does not count, so an unmounted mnt directory gives false.
bool IsMountPoint(const std::string& path) {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source, target;
        fields >> source >> target;
        if (target == path)
            return true;
    }
    return false;
}

// On return the file is being served at its full size and, if asked for, the loop device is
// attached. On failure everything made so far is taken down and the exception goes on to the
// caller.
FaultDisk::FaultDisk(const FaultDiskOptions& options) {
    const std::string program = FaultDiskProgramPath();
    if (program.empty())
        throw std::runtime_error("drovask-faultdisk was not built");

    std::string pattern =
        options.baseDir.empty() ? "/tmp/drovask-faultdisk-XXXXXX" : options.baseDir;
    // mkdtemp fills in the X characters in place, so pattern holds the real name afterwards. A
    // directory named by the caller may already exist, but its parent must, as mkdir makes one
    // level only.
    if (options.baseDir.empty() ? !mkdtemp(pattern.data())
                                : mkdir(pattern.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create the fault disk's directory " + pattern);
    // Resolved, so that it matches the mount table even when /tmp is a link.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(pattern, error);
    m_baseDir = error ? pattern : resolved.string();
    m_mountDir = m_baseDir + "/mnt";
    m_filePath = m_mountDir + "/disk";
    m_logPath = m_baseDir + "/faultdisk.log";

    try {
        if (mkdir(m_mountDir.c_str(), 0700) != 0)
            throw std::runtime_error("cannot create " + m_mountDir);

        // Everything exec needs is built before fork; the child only calls async-safe functions.
        std::vector<std::string> arguments = options.Arguments();
        // The result is the program, its options and then the mount directory, as in:
        // drovask-faultdisk --size 1048576 /tmp/.../mnt.
        arguments.insert(arguments.begin(), program);
        arguments.push_back(m_mountDir);
        // These pointers lead into the strings of arguments, which must not be changed or resized
        // from here until exec.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // O_TRUNC keeps hangs logged in a reused directory out of the counts. O_CLOEXEC closes
        // this descriptor at exec, while the copies made by dup2 stay open as the program's
        // output.
        const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0)
            throw std::runtime_error("cannot create " + m_logPath);
        const pid_t parent = getpid();

        m_pid = fork();
        if (m_pid == 0) {
            // The program must not outlive a test process that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The death signal only covers a parent that ends after prctl. If it ended between
            // fork and prctl, the child already has another parent and must leave by itself.
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execv(argv[0], argv.data());
            // Reached only when exec fails. _exit skips the exit handlers and stream buffers that
            // the child copied from the test process.
            _exit(127);
        }
        close(log);
        if (m_pid < 0)
            throw std::runtime_error("fork failed for drovask-faultdisk");

        // The loop device needs the finished file, so it must not be attached before this returns.
        WaitForFile(options.size);
        if (options.attachLoop)
            m_loop = std::make_unique<LoopDevice>(m_filePath, true);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the process, the
        // mount and the directories have to be released here.
        Stop();
        throw;
    }
}

FaultDisk::~FaultDisk() {
    Stop();
}

// Returns a reference, hence the static empty string for a disk without a loop device. With one,
// the reference must not be kept beyond the loop device's life.
const std::string& FaultDisk::Device() const {
    static const std::string none;
    return m_loop ? m_loop->Device() : none;
}

std::size_t FaultDisk::HangCount() const {
    const std::string log = ReadWholeFile(m_logPath);
    std::size_t count = 0;
    // The newline is part of the search text, so a line that is still being written is not counted
    // yet.
    for (std::size_t at = log.find(" hangs\n"); at != std::string::npos;
         at = log.find(" hangs\n", at + 1))
        ++count;
    return count;
}

// Looks at the log every 20 ms for about 20 seconds. A hang from before the call counts too, so
// this does not wait for a further one; HangCount can tell them apart.
bool FaultDisk::WaitForHang() const {
    for (int waited = 0; waited < 20000; waited += 20) {
        if (ReadWholeFile(m_logPath).find("hangs") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Needs a disk made with attachLoop, as m_loop is used unchecked. The value stays 0, and the
// answer false, when the sysfs entry cannot be read.
bool FaultDisk::LoopDirectIo() const {
    const std::string name = std::filesystem::path(m_loop->Device()).filename();
    std::ifstream dio("/sys/block/" + name + "/loop/dio");
    int value = 0;
    dio >> value;
    return value == 1;
}

void FaultDisk::WaitForFile(std::uint64_t size) {
    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        int status = 0;
        // Looked at first in each round, so a program that gives up at once is reported with its
        // own messages instead of after the full timeout.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The process is reaped and its number may be reused. Stop runs next, from the
            // constructor's catch, and must neither wait for that number nor signal it.
            m_pid = -1;
            throw std::runtime_error("drovask-faultdisk " + ExitText(status) + ": " +
                                     ProgramMessages());
        }
        struct stat info {};
        // The mount comes first in the test: until it is there, the path would lead into the plain
        // directory underneath.
        if (IsMountPoint(m_mountDir) && stat(m_filePath.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size)
                return;
            // A wrong size is final and is not polled again.
            throw std::runtime_error(m_filePath + " has " + std::to_string(info.st_size) +
                                     " bytes, expected " + std::to_string(size));
        }
        if (Clock::now() >= deadline)
            throw std::runtime_error("drovask-faultdisk did not serve " + m_filePath +
                                     " within 10 s: " + ProgramMessages());
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string FaultDisk::ProgramMessages() const {
    std::string text = ReadWholeFile(m_logPath);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.empty() ? "(no message)" : text;
}

// Serves the destructor and a constructor that failed half way, so each step first checks that its
// part was made.
void FaultDisk::Stop() {
    // The loop device holds the file open; it goes first so the unmount is not busy.
    if (m_loop) {
        // Copied, because Device returns a reference into the object that the next line destroys.
        const std::string device = m_loop->Device();
        m_loop.reset();
        LoopReleasedWithin(device, m_filePath, kExitTimeout);
    }
    if (!m_mountDir.empty() && IsMountPoint(m_mountDir)) {
        // The lazy unmount is the fallback for a busy mount: it detaches the directory now and
        // finishes when the last user is gone.
        if (RunCommand("fusermount3 -u '" + m_mountDir + "' >/dev/null 2>&1") != 0)
            RunCommand("umount -l '" + m_mountDir + "' >/dev/null 2>&1");
    }
    if (m_pid > 0) {
        // Unmounting ends the program's loop; a hung program is asked, then made, to stop.
        int status = 0;
        if (ReapWithin(m_pid, kExitTimeout, &status)) {
            // A crash or a sanitizer report of the program must not go unseen.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::cerr << "drovask-faultdisk " << ExitText(status) << ": " << ProgramMessages()
                          << "\n";
        } else {
            std::cerr << "drovask-faultdisk did not end after the unmount; stopping it\n";
            kill(m_pid, SIGTERM);
            if (!ReapWithin(m_pid, kExitTimeout, &status)) {
                kill(m_pid, SIGKILL);
                // Waits without a limit, since SIGKILL cannot be caught and the process has to be
                // reaped.
                waitpid(m_pid, &status, 0);
            }
        }
        m_pid = -1;
    }
    // Second try for a mount that outlasted the first, now that the program has ended. It has to
    // come before the directories are removed.
    if (!m_mountDir.empty() && IsMountPoint(m_mountDir))
        RunCommand("umount -l '" + m_mountDir + "' >/dev/null 2>&1");
    // Only empty directories and the log are removed: never anything below a live mount.
    if (!m_logPath.empty())
        unlink(m_logPath.c_str());
    // rmdir removes only an empty directory, so the order is log, mnt, base. A base directory
    // given by the caller goes too, unless something else is in it.
    if (!m_mountDir.empty())
        rmdir(m_mountDir.c_str());
    if (!m_baseDir.empty())
        rmdir(m_baseDir.c_str());
}

// The count comes from a file named reads that stands beside the disk in the mount. It is 0 when
// that file cannot be read.
std::uint64_t FaultDisk::ReadCount() const {
    std::ifstream in(m_mountDir + "/reads");
    std::uint64_t count = 0;
    in >> count;
    return count;
}

// Flushes and drops the kernel's cached blocks of the loop device, so that later reads are not
// answered from them. It needs attachLoop, and a failure of the command is not reported.
void FaultDisk::DropCaches() const {
    RunCommand("blockdev --flushbufs '" + Device() + "' >/dev/null 2>&1");
}

}  // namespace drovask::testing
