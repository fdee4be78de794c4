#pragma once
// What the console checks of the switches before the shared command-line rules
// choose the run: a console run must do what was asked or say why it cannot.
#include <string>

#include "options/switches.h"
#include "run/run_options.h"

namespace drovask {

struct TCliOptions {
    bool showHelp = false;     // --help
    bool showVersion = false;  // --version
    bool demo = false;         // --demo: the built-in scratch image
    bool list = false;         // --list: both target lists
    bool langKeys = false;     // --lang-keys: every text key with its English text
    std::string usageError;    // not empty: the switches cannot make a run
    // /NEWPART=TYPE[,ACTIVE] with /ACTION=2: the partition type of the new table (0: none).
    uint8_t newSystemId = 0;
    bool newActive = false;
    // /ALIGN=1M: the new partition from sector 2048 in whole MiB (else whole cylinders).
    bool newAligned = false;
};

// The value of /NEWPART: FAT16, FAT32, FAT32LBA or FAT16LBA, optionally followed by
// ",ACTIVE" (letter case does not matter). False for any other value.
bool ParseNewPartition(const std::string& value, uint8_t& systemId, bool& active);

TCliOptions ParseCliOptions(const TSwitches& switches);

// Empty when the options chosen for the run are those the switches ask for;
// otherwise why they are not.
std::string MismatchWithSwitches(const TSwitches& switches, const TRunOptions& chosen);

}  // namespace drovask
