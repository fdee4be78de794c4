/*
 * Turns user-entered run settings into values within range, falling back instead of reporting an
 * error, and sets the limits of the drive map.
 */
#include "run/run_options.h"

#include <cctype>

namespace drovask {

// Also turns 0 and -1 into 1, so the endless and until-error modes of passCount cannot pass
// through here.
int32_t ClampCycles(int64_t cycles) {
    if (cycles < 1)
        return 1;
    if (cycles > 9999)
        return 9999;
    return static_cast<int32_t>(cycles);
}

uint8_t PatternByteFromText(const std::string& text) {
    if (text.empty() || text.size() > 2)
        return 0x55;
    unsigned value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0x55;
        // "A5" gives 10, then 10 * 16 + 5 = 165; two digits at most keep the value within a byte.
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    return static_cast<uint8_t>(value);
}

}  // namespace drovask

#include "drivemap/drive_map.h"

namespace drovask {

void ConfigureDriveMap(TDriveMap& map) {
    map.SetMaxHorizontal(15);
    map.SetMaxVertical(14);
    map.SetMinUnitPerBlock(512);
    map.SetMin(0);
    map.SetMax(0x20000000);
}

}  // namespace drovask
