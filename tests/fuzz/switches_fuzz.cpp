// Command lines come from scripts and users: splitting and switch lookup must
// survive any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string commandLine(reinterpret_cast<const char*>(data), size);
    const drovask::TSwitches switches(drovask::TSwitches::SplitCommandLine(commandLine));
    for (const char* name : {"/ACCESS", "/START", "/FILE", "/A", ""}) {
        switches.SwitchInt(name, 1, 0);
        switches.SwitchText(name, 2, "x");
        switches.SwitchPresent(name, 0);
    }
    return 0;
}
