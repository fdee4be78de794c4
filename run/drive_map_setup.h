#pragma once

namespace drovask {

class TDriveMap;

// The drive map as the main window sets it up: 15 x 14 blocks of whole sectors.
void ConfigureDriveMap(TDriveMap& map);

}  // namespace drovask
