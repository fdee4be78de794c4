#pragma once
// The lines that tell the speeds of a run: the speed by position after the closing
// line, and the places on the target they name.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/speed_series.h"

namespace drovask {

// A place on the target: "512 MB" below 1 GB, "12.00 GB" from there (1 GB = 1024 MB).
std::string PositionText(int64_t offset);

// One line per direction in which something moved, writing first: "Writing by
// position: 38.00 MB/s average; slowest 5.00 MB/s at 32 MB; fastest 40.00 MB/s at 0 MB."
std::vector<std::string> SpeedSeriesLines(const std::vector<TSpeedPoint>& points);

}  // namespace drovask
