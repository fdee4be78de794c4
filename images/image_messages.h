#pragma once
// The red lines that save and load share about the image file itself.
#include <string>

namespace drovask {

class EImageFileError;

// "Error writing image file: %s" with the system's text for the error.
std::string ImageWriteErrorText(int error);

// Why the image file could not be opened or created: the path is no regular file
// (naming what it is), or the system's text for the error.
std::string ImageFileErrorText(const std::string& path, const EImageFileError& error);

}  // namespace drovask
