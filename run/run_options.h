#pragma once
// The options of one run, as the window or the console reads them.
#include <cstdint>
#include <string>

namespace drovask {

enum TAccessType { atTempFile = 0, atLogical = 1, atPhysical = 2 };

// The two variants of the capacity check, chosen by patternMode.
enum TCapacityMode { cmProbe = 0, cmFullTest = 1 };

enum TAction {
    taReadTest = 0,
    taWriteTest = 1,
    taPartEdit = 2,
    taSave = 3,
    taLoad = 4,
    taErase = 5,
    taCapacity = 6,
};

// Low level initialization as the console runs it, without the window's dialog: list
// the table, or replace it by one partition of a FAT type over the whole free space.
struct TPartitionJob {
    bool console = false;       // false: the window, whose view runs the Partitions dialog
    uint8_t newSystemId = 0;    // 0: only list the table
    bool active = false;        // the new partition is the active (bootable) one
    bool skipQuestion = false;  // /SURE: no question before the table is replaced
};

struct TRunOptions {
    TAccessType access = atTempFile;
    TAction action = taWriteTest;
    int patternMode = 0;
    uint8_t patternByte = 0x55;
    // 0 endless ("Burn it!"), n passes, -1 until a pass reports errors.
    int32_t passCount = 1;
    // The mount point (temporary file), the volume's device node (logical) or the
    // disk's device node or image file (physical); empty when the list is empty.
    std::string target;
    // Save and load: the image file; empty means no file was chosen (dialog cancelled).
    std::string imageFile;
    bool compressed = false;
    // Capacity probe: read what it overwrites and put it back (off with /DESTRUCTIVE).
    bool keepData = true;
    TPartitionJob partitionJob;
};

// The cycles field of "Manual", held to 1 .. 9999.
int32_t ClampCycles(int64_t cycles);

// Parses the pattern combo's text as hexadecimal; 55h when it is not.
uint8_t PatternByteFromText(const std::string& text);

}  // namespace drovask

namespace drovask {
class TDriveMap;
// The drive map as the main window sets it up: 15 x 14 blocks of whole sectors.
void ConfigureDriveMap(TDriveMap& map);
}  // namespace drovask
