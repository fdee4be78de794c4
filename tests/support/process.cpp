/*
 * Runs programs as child processes and gathers their output, through a pipe with stdin from
 * /dev/null or through a pseudo terminal. A child's pid stays its own until waitpid reaps it, so
 * signals are sent only before that; each Wait reaps the child and sets m_pid to -1, which turns
 * Signal and the destructor's kill into nothing. Output read while waiting for a text is kept and
 * becomes part of the result of Wait, which belongs last.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace drovask::testing {

namespace {

// In a child after fork: runs the program, or ends the child with status 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& argv) {
    // execv does not search PATH, so argv[0] must be the program's path.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
}

// Starts argv with stdin from /dev/null; returns its pid and the read end of its output.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
            int& output) {
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of programs started by other forks, where a stray write end
    // would hide the end of output from the reader. The copies dup2 makes do not carry the flag,
    // so stdout and stderr survive execv.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        // putenv keeps the pointer, not a copy; the child's own copy of these strings lasts until
        // execv has taken the environment.
        for (const std::string& variable : extraEnvironment)
            putenv(const_cast<char*>(variable.c_str()));
        ExecOrExit(argv);
    }
    // While this process held a write end, read would never report the end.
    close(pipeFds[1]);
    output = pipeFds[0];
    return pid;
}

void Reap(pid_t pid, ProcessResult& result) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& interruptWhen,
                         const std::vector<std::string>& extraEnvironment) {
    int output = -1;
    const pid_t pid = Start(argv, extraEnvironment, output);
    ProcessResult result;
    bool interrupted = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (!interrupted && !interruptWhen.empty() &&
            result.output.find(interruptWhen) != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(output);
    // Reaping comes after the output has ended: a child blocked on a full pipe would never exit.
    Reap(pid, result);
    return result;
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnvironment) {
    m_pid = Start(argv, extraEnvironment, m_output);
}

StartedProgram::~StartedProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

void StartedProgram::Signal(int signal) const {
    if (m_pid > 0)
        kill(m_pid, signal);
}

bool StartedProgram::ReadSome(int timeoutMs) {
    if (m_output < 0)
        return false;
    pollfd ready{m_output, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return true;  // nothing yet
    char buffer[4096];
    const ssize_t n = read(m_output, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    m_seen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool StartedProgram::WaitForOutput(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // m_seen is not shortened here, so a text that came before the call counts at once. Slices of
    // 50 ms keep the deadline checked while the program is silent.
    while (m_seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !ReadSome(50))
            return m_seen.find(text) != std::string::npos;
    }
    return true;
}

bool StartedProgram::EndsWithin(int timeoutMs) {
    // The process's own descriptor becomes readable when it ends; its output is drained
    // meanwhile, so that a full terminal never holds it up.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (ended < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reading = m_output >= 0;
    bool done = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // poll ignores a descriptor of -1. Without that, an output that has ended would be ready
        // every time and the loop would spin until the deadline.
        pollfd ready[2] = {{ended, POLLIN, 0}, {reading ? m_output : -1, POLLIN, 0}};
        if (left.count() <= 0 || poll(ready, 2, static_cast<int>(left.count())) <= 0)
            break;
        // Seeing the end this way leaves the child unreaped, so Wait can still collect its exit
        // status.
        if (ready[0].revents != 0) {
            done = true;
            break;
        }
        if (ready[1].revents != 0)
            reading = ReadSome(0);
    }
    close(ended);
    return done;
}

ProcessResult StartedProgram::Wait() {
    ProcessResult result;
    result.output = std::move(m_seen);
    m_seen.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(m_output);
    m_output = -1;
    Reap(m_pid, result);
    m_pid = -1;
    return result;
}

TerminalProgram::TerminalProgram(const std::vector<std::string>& argv) {
    // The child gets the other side of the terminal as stdin, stdout and stderr. Unless the
    // program changes the default settings, typed text is echoed and a newline is shown as \r\n,
    // so m_output holds both.
    m_pid = forkpty(&m_terminal, nullptr, nullptr, nullptr);
    if (m_pid < 0)
        throw std::runtime_error("forkpty failed");
    if (m_pid == 0) {
        ExecOrExit(argv);
    }
}

TerminalProgram::~TerminalProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_terminal >= 0)
        close(m_terminal);
}

TerminalProgram::Read TerminalProgram::ReadSome(int timeoutMs) {
    pollfd ready{m_terminal, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) == 0)
        return Read::Nothing;
    char buffer[4096];
    const ssize_t n = read(m_terminal, buffer, sizeof buffer);
    if (n <= 0)  // EIO once the program has closed its side
        return Read::End;
    m_output.append(buffer, static_cast<std::size_t>(n));
    return Read::Some;
}

bool TerminalProgram::WaitFor(const std::string& text) {
    // 300 rounds of at most 100 ms bound the wait to about 30 s. A read that reports End adds
    // nothing, so no last search is needed.
    for (int waitedMs = 0; m_output.find(text) == std::string::npos; waitedMs += 100)
        if (waitedMs >= 30000 || ReadSome(100) == Read::End)
            return false;
    return true;
}

void TerminalProgram::Signal(int signal) const {
    if (m_pid > 0)
        kill(m_pid, signal);
}

void TerminalProgram::Type(const std::string& text) const {
    if (m_terminal >= 0 &&
        write(m_terminal, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot type at the terminal");
}

ProcessResult TerminalProgram::Wait() {
    // Reading stops at the end of output or after 30 s of silence; Reap then blocks until the
    // program exits.
    while (ReadSome(30000) == Read::Some) {
    }
    ProcessResult result;
    Reap(m_pid, result);
    m_pid = -1;
    result.output = m_output;
    return result;
}

}  // namespace drovask::testing
