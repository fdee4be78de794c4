/*
 * Brings up the bus, then udev, then the disk daemon, which needs the other two, and on the way
 * out undoes only what it started itself. The constructor takes a file lock before it looks at the
 * system, so that two fixtures do not check and start the same daemons at once. A step that fails
 * writes m_reason and returns, and whatever was started by then stays up until the destructor
 * runs. The two pids and m_startedUdev are the record of what the destructor has to stop.
 */
#include "tests/support/udisks_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/root_check.h"

extern char** environ;

namespace drovask::testing {

namespace {

constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";

bool SystemBusAnswers() {
    return RunCommand(
               "dbus-send --system --print-reply --dest=org.freedesktop.DBus "
               "/org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1") == 0;
}

// Asked without activating the service: a call to the service itself would let the
// bus start a second udisksd of its own, which the fixture would not know to stop.
bool ServiceNameOwned() {
    return CommandOutput(
               "dbus-send --system --print-reply --dest=org.freedesktop.DBus "
               "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
               "string:org.freedesktop.UDisks2 2>/dev/null")
               .find("boolean true") != std::string::npos;
}

bool UdevAnswers() {
    return RunCommand("udevadm control --ping >/dev/null 2>&1") == 0;
}

std::string FirstExisting(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (std::filesystem::exists(path))
            return path;
    }
    return {};
}

// A bus killed earlier leaves its pid file behind, and dbus-daemon refuses to start
// while it is there. Removed only when its process is gone (or a zombie).
void RemoveStalePidFile() {
    const char* pidFile = "/run/dbus/pid";
    const std::string text = CommandOutput(std::string("cat ") + pidFile + " 2>/dev/null");
    const long pid = std::atol(text.c_str());
    // A missing or unreadable pid file gives empty text, which atol turns into 0, so there is
    // nothing to remove.
    if (pid <= 0)
        return;
    const std::string state =
        CommandOutput("awk '{print $3}' /proc/" + std::to_string(pid) + "/stat 2>/dev/null");
    if (state.empty() || state[0] == 'Z')
        std::filesystem::remove(pidFile);
}

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        // waitpid reaps udisksd, which is a child of this process. The bus daemon forked itself
        // away and is no child, so for it the null signal tells when it is gone. Fifty rounds of
        // 100 ms allow about five seconds before SIGKILL.
        if (::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

UDisksService::UDisksService(std::function<bool()> ready) {
    // The lock belongs to the open file, so without O_CLOEXEC a spawned daemon would inherit it
    // and could hold it longer than the fixture.
    m_lockFd = ::open("/tmp/drovask-udisks-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_lockFd >= 0)
        ::flock(m_lockFd, LOCK_EX);
    Start(ready);
}

void UDisksService::Start(const std::function<bool()>& ready) {
    // The name is checked first so that ready is not called while nobody owns it, which could make
    // the bus start the service.
    if (ServiceNameOwned() && ready())
        return;
    if (geteuid() != 0) {
        m_reason = "the disk service (udisksd) is not running and only root can start it";
        return;
    }
    if (!std::filesystem::exists(kUdisksd)) {
        m_reason = std::string(kUdisksd) + " is not installed (package udisks2)";
        return;
    }
    if (!SystemBusAnswers()) {
        std::filesystem::create_directories("/run/dbus");
        RemoveStalePidFile();
        const std::string pid =
            CommandOutput("dbus-daemon --system --fork --print-pid 2>/dev/null");
        m_dbusPid = static_cast<pid_t>(std::atol(pid.c_str()));
        if (m_dbusPid <= 0 || !WaitFor(SystemBusAnswers, 5000)) {
            m_reason = "could not start a system D-Bus (dbus-daemon --system)";
            return;
        }
    }
    if (!UdevAnswers()) {
        const std::string udevd =
            FirstExisting({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
        if (udevd.empty() || RunCommand(udevd + " --daemon >/dev/null 2>&1") != 0) {
            m_reason = "could not start udev (systemd-udevd --daemon)";
            return;
        }
        m_startedUdev = true;
        // Devices that were there before udevd started get their udev data only when their add
        // events are replayed.
        RunCommand("udevadm trigger --action=add >/dev/null 2>&1");
        RunCommand("udevadm settle -t 30 >/dev/null 2>&1");
    }
    char* const argv[] = {const_cast<char*>(kUdisksd), nullptr};
    // posix_spawn returns an error number instead of setting errno. The pid is put back to -1 on
    // failure so that Stop has nothing to signal.
    if (posix_spawn(&m_udisksPid, kUdisksd, nullptr, nullptr, argv, environ) != 0) {
        m_udisksPid = -1;
        m_reason = "could not start udisksd";
        return;
    }
    if (!WaitFor(ServiceNameOwned, 15000) || !WaitFor(ready, 15000))
        m_reason = "udisksd started but does not answer on the system bus";
}

UDisksService::~UDisksService() {
    // The daemon goes before the udev and bus it uses, and the lock is given up last, so the next
    // fixture finds the services already stopped.
    Stop(m_udisksPid);
    if (m_startedUdev)
        RunCommand("udevadm control --exit >/dev/null 2>&1");
    Stop(m_dbusPid);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool UDisksService::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        RunCommand("udevadm settle -t 5 >/dev/null 2>&1");
        // Tested before the deadline is looked at, so even a timeout of 0 gives the condition one
        // try.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace drovask::testing
