#pragma once
// A raw image saved as a rescue (images/rescue.h): written at each sector's own offset,
// with or without a map file that lets a later run go on where this one ended.
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "images/rescue.h"
#include "images/rescue_map.h"

namespace drovask {

class Target;

struct TRescueSaveOptions {
    TRescueSettings settings;
    std::string mapFile;  // empty: no map file, and the image replaces an older one only whole
    bool mapFileOptional = false;  // see TSaveSettings
    bool replaceImage = false;     // see TSaveSettings
    std::string device;            // see TSaveSettings
};

void SaveRawImage(const std::string& fileName, Target& target, int64_t size,
                  const TRescueSaveOptions& options, TTestResult& result, TActionContext& context);

// The map file that the window offers beside an image: the image's name with ".map" added.
std::string MapFileBeside(const std::string& imageFile);

}  // namespace drovask
