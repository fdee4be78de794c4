#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A log or output read through a pipe whose reader went away must not end the run
    // before its closing lines and report: the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    drovask::TTerminal terminal;
    terminal.outIsTerminal = drovask::IsTerminal(stdout);
    terminal.inIsTerminal = drovask::IsTerminal(stdin);
    return drovask::RunCli(arguments, terminal);
}
