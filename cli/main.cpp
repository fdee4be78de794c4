#include <unistd.h>

#include <string>
#include <vector>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    drovask::TTerminal terminal;
    terminal.outIsTerminal = isatty(fileno(stdout));
    terminal.inIsTerminal = isatty(fileno(stdin));
    return drovask::RunCli(arguments, terminal);
}
