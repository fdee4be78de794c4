#pragma once
#include <string>

namespace drovask {

// The kind of an image named without a file dialog (the console's /FILE): ".zim",
// in any case, is a compressed image, any other name a raw one.
bool IsCompressedImageName(const std::string& fileName);

}  // namespace drovask
