#pragma once
// The options of one run, as the window or the console reads them.
#include <cstdint>
#include <string>

#include "images/zim_format.h"
#include "run/action_table.h"

namespace drovask {

// Low level initialization as the console runs it, without the window's dialog: list
// the table, or replace it by one partition of a FAT type over the whole free space.
struct TPartitionJob {
    bool console = false;       // false: the window, whose view runs the Partitions dialog
    uint8_t newSystemId = 0;    // 0: only list the table
    bool active = false;        // the new partition is the active (bootable) one
    bool skipQuestion = false;  // /SURE: no question before the table is replaced
    // /ALIGN=1M, and the capacity check's partition: from sector 2048 in whole MiB (the
    // window: the New partition dialog's check box starts checked).
    bool aligned = false;
};

struct TRunOptions {
    TAccessType access = TAccessType::TempFile;
    TAction action = TAction::WriteTest;
    TPatternVariant variant = TPatternVariant::SmallSet;  // the write and read test's
    TCapacityMode capacityMode = TCapacityMode::Probe;    // the capacity check's
    uint8_t patternByte = 0x55;
    // 0 endless ("Burn it!"), n passes, -1 until a pass reports errors.
    int32_t passCount = 1;
    // The mount point (temporary file), the volume's device node (logical) or the
    // disk's device node or image file (physical); empty when the list is empty.
    std::string target;
    // Save and load: the image file; empty means no file was chosen (dialog cancelled).
    std::string imageFile;
    bool compressed = false;
    int compressionLevel = kZimLevel;  // of a compressed save: 1 fastest to 9 smallest
    // Save: the map file of a rescue (empty: none) and the rounds of reading bad sectors again.
    std::string mapFile;
    // The window's choice: a map file only where one can go with the image (not beside an
    // older image that has none: that image is replaced once the new one is whole).
    bool mapFileOptional = false;
    // The window's choice: the user agreed to replace the image (and a map beside it), so
    // the save starts afresh instead of going on with an earlier rescue.
    bool replaceImage = false;
    int32_t retries = 0;
    // Capacity probe: read what it overwrites and put it back (off with /DESTRUCTIVE).
    bool keepData = true;
    // Speed check: how long each of its random phases runs.
    uint64_t speedRandomMs = 10000;
    TPartitionJob partitionJob;
};

}  // namespace drovask
