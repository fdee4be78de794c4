#pragma once
// The map file of a rescue, in GNU ddrescue's mapfile format, so that either program can
// go on with a rescue the other began: comment lines, the status line
// "current_pos current_status current_pass", then one "pos size status" line per area.
#include <cstdint>
#include <optional>
#include <string>

#include "images/rescue_map.h"

namespace drovask {

// device: which device the rescue reads (see TRescueSaveOptions), kept in a comment line
// that GNU ddrescue skips; empty: no such line.
std::string FormatMapFile(const TRescueMap& map, const std::string& startTime,
                          const std::string& device = {});

struct TMapFileRead {
    std::optional<TRescueMap> map;
    std::string error;   // when map is empty: what is wrong with the text
    std::string device;  // the device line's text; empty when the map has none
};

// The areas must follow each other from offset 0 without a gap; their end is the map's
// size. A file without an area line is refused.
TMapFileRead ParseMapFile(const std::string& text);

// Reads path; ENOENT in error when there is no such file.
struct TMapFileLoad {
    std::optional<TRescueMap> map;
    int error = 0;        // the system's error code of the read
    std::string problem;  // the file was read, and is no map file: why
    std::string device;   // see TMapFileRead
};
TMapFileLoad LoadMapFile(const std::string& path);

// Whether the device line read from a map file (TMapFileRead::device) names device.
bool MapFileNamesDevice(const std::string& deviceLine, const std::string& device);

// Writes the map beside path and renames it into place, the data and the new name on the
// medium: a reader always finds a whole map file, the old one or the new. 0 or the errno.
int SaveMapFile(const std::string& path, const TRescueMap& map, const std::string& startTime,
                const std::string& device = {});

// "2027-01-01 04:46:55", local time, as the map file's time lines show it.
std::string MapFileTimeNow();

}  // namespace drovask
