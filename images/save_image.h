#pragma once
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "images/zim_format.h"

namespace drovask {

class Target;

// Images above this size ask first.
constexpr int64_t kLargeImageSize = 4294967296;

// The mount point of the file system that will hold the file (the drive a
// Windows name starts with): the question about a large image names it.
std::string ImageDrivePart(const std::string& fileName);

struct TSaveSettings {
    bool compressed = false;
    // The logical sector: what is read alone of a chunk that failed.
    uint32_t sectorSize = 512;
    // A raw image only: the map file of a rescue that a later run can go on with.
    std::string mapFile;
    // No map file after all where an older image of that name has none (the window's
    // choice): that image is replaced once the new one is whole.
    bool mapFileOptional = false;
    // The user agreed to replace the image: an older image and its map file go once the new
    // image is whole, and no earlier rescue is gone on with.
    bool replaceImage = false;
    // Which device is read (its identity and size): the map file records it, and a map
    // file made from another device is not gone on with. Empty: not known, not recorded.
    std::string device;
    // Rounds of reading the bad sectors again after the last pass.
    int retries = 0;
    // A compressed image's deflate level: 1 fastest to 9 smallest (out of range: 9).
    int compressionLevel = kZimLevel;
};

// Copies the whole target into a raw or compressed image file. Only the sectors that
// cannot be read are stored as zeros: a chunk that fails is read again sector by sector
// (images/rescue.h), for a raw image after the pass over the rest. The unreadable ranges
// are logged, merged, and counted. Without a map file the image is written under a
// temporary name and takes the file's name only when complete and on the medium: a
// stopped or failed save leaves an older image of that name as it was, and no new file.
// With a map file the image is written in place and the map kept beside it, so that a
// save that ends early is gone on with by the same save later.
void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               const TSaveSettings& settings, TTestResult& result, TActionContext& context);

inline void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
                      bool compressed, TTestResult& result, TActionContext& context) {
    TSaveSettings settings;
    settings.compressed = compressed;
    SaveImage(fileName, handle, size, ioUnit, settings, result, context);
}

}  // namespace drovask
