#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    drovask::IgnoreBrokenPipes();  // a log read through a pipe whose reader went away
    drovask::TTerminal terminal;
    terminal.outIsTerminal = drovask::IsTerminal(stdout);
    terminal.inIsTerminal = drovask::IsTerminal(stdin);
    return drovask::RunCli(arguments, terminal);
}
