#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace drovask::testing {

struct ProcessResult {
    int exitCode = -1;   // -1 when it did not exit normally
    int endSignal = 0;   // the signal that ended it, when one did
    std::string output;  // stdout and stderr together
};

// Runs a program with stdin from /dev/null (no terminal) and waits for it. With
// interruptWhen set, sends SIGINT once that text has appeared in its output.
ProcessResult RunProgram(const std::vector<std::string>& argv,
                         const std::string& interruptWhen = {},
                         const std::vector<std::string>& extraEnvironment = {});

// A program started as RunProgram starts it, for a test that acts on it while it runs.
class StartedProgram {
  public:
    explicit StartedProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnvironment = {});
    // A program still running is killed and reaped.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    void Signal(int signal) const;
    pid_t Pid() const { return m_pid; }
    // Reads its output until text has appeared in it (true), or it ends or timeoutMs pass.
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000);
    // Whether it has ended within timeoutMs (reading its output meanwhile); Wait reaps it.
    bool EndsWithin(int timeoutMs);
    // Reads its output to the end and waits for it to end.
    ProcessResult Wait();

  private:
    // One read of its output, waiting up to timeoutMs for some; false at its end.
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_seen;  // the output read before Wait
};

// A program started with a pseudo terminal as its stdin, stdout and stderr, so that it
// asks its questions as it asks a user at a console.
class TerminalProgram {
  public:
    explicit TerminalProgram(const std::vector<std::string>& argv);
    // A program still running is killed and reaped.
    ~TerminalProgram();
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    // Reads its output until text has appeared in it (true) or it ends or 30 s pass.
    bool WaitFor(const std::string& text);
    void Signal(int signal) const;
    // Types text at its terminal (an answer: "y\n").
    void Type(const std::string& text) const;
    // Reads its output to the end and waits for it to end.
    ProcessResult Wait();

  private:
    enum class Read { Some, Nothing, End };
    // One read of what it shows, waiting up to timeoutMs for it.
    Read ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_terminal = -1;
    std::string m_output;
};

}  // namespace drovask::testing
