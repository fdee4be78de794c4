#pragma once
// The red line that save and load share about opening the image file.
#include <string>

namespace drovask {

class EImageFileError;
class ImageFile;
class RunView;

// Why the image file could not be opened or created: the path is no regular file
// (naming what it is), or the system's text for the error.
std::string ImageFileErrorText(const std::string& path, const EImageFileError& error);

// The image path names something that is no regular file: kind says what it is.
std::string ImageNotRegularText(const std::string& path, const std::string& kind);

// One line for each partial image of a killed save that was removed beside a new image.
void LogRemovedLeftovers(const ImageFile& file, RunView& view);

}  // namespace drovask
