#pragma once
#include <string>

namespace drovask {

// The kind of an image named without a file dialog (the console's /FILE): ".zim",
// in any case, is a compressed image, any other name a raw one.
bool IsCompressedImageName(const std::string& fileName);

// Whether the name ends in ".img" or ".zim", in any case.
bool HasImageExtension(const std::string& fileName);

// The name a saved image gets: the name as it stands when it ends in the extension
// of its kind, otherwise with ".zim" (compressed) or ".img" (raw) added. A name that
// is there as something other than a regular file (a device node, a folder, a FIFO)
// stays as it is: the save writes to it or refuses it as it stands.
std::string SavedImageName(const std::string& fileName, bool compressed);

enum class TImageContent {
    Compressed,  // starts with a valid compressed image header
    Raw,         // anything else
    Unreadable,  // the file cannot be opened or read
};

// What an image file holds, by its first bytes: a load goes by this, not by the name.
// Anything but a regular file or a block device is Unreadable without being opened.
TImageContent ImageFileContent(const std::string& path);

}  // namespace drovask
