// Command lines come from scripts and users: splitting, switch lookup and the
// console's check of the values must survive any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/switch_check.h"
#include "options/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string commandLine(reinterpret_cast<const char*>(data), size);
    const drovask::TSwitches switches(drovask::TSwitches::SplitCommandLine(commandLine));
    for (const char* name : {"/ACCESS", "/START", "/FILE", "/A", ""}) {
        switches.SwitchInt(name, 1, 0);
        switches.SwitchText(name, 2, "x");
        switches.SwitchPresent(name, 0);
    }
    const std::string refusal = drovask::CheckSwitchValues(switches);
    // The refusal is printed to a terminal: no control byte may reach it.
    for (const char c : refusal) {
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f')
            __builtin_trap();
    }
    // What the check lets through is what the run uses, never a default standing in.
    if (refusal.empty()) {
        if (switches.SwitchPresent("/TESTCOUNT") && (switches.SwitchInt("/TESTCOUNT", 1, 0) < 1 ||
                                                     switches.SwitchInt("/TESTCOUNT", 1, 0) > 9999))
            __builtin_trap();
        if (switches.SwitchPresent("/ACCESS") && switches.SwitchInt("/ACCESS", 1, -1) < 0)
            __builtin_trap();
    }
    return 0;
}
