#include "images/image_kind.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace drovask {

bool IsCompressedImageName(const std::string& fileName) {
    std::string extension = std::filesystem::path(fileName).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".zim";
}

}  // namespace drovask
