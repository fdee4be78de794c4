/*
 * Gives a drive map its grid limits, its minimum units per block and the range 0 to 536870912.
 */
#include "run/drive_map_setup.h"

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
