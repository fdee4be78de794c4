/*
 * Tells a compressed image from a raw one, either by the name or by the first bytes of the file.
 * The questions about names share one lowered extension, so upper and lower case count alike. The
 * question about content ignores the name and lets ParseZimHeader judge the bytes read.
 */
#include "images/image_kind.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "images/image_file.h"
#include "images/zim_format.h"

namespace drovask {

namespace {

// A name that is nothing but ".zim" has no extension by the library's rules and gives an empty
// string.
std::string LowerExtension(const std::string& fileName) {
    std::string extension = std::filesystem::path(fileName).extension().string();
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

bool IsCompressedImageName(const std::string& fileName) {
    return LowerExtension(fileName) == ".zim";
}

bool HasImageExtension(const std::string& fileName) {
    const std::string extension = LowerExtension(fileName);
    return extension == ".zim" || extension == ".img";
}

// Something that is there but is no regular file: a device node, a folder, a FIFO.
bool IsThereButNotAFile(const std::string& path) {
    std::error_code error;
    // status follows links, so a link to a device counts as a device.
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

std::string SavedImageName(const std::string& fileName, bool compressed) {
    if (fileName.empty() || IsThereButNotAFile(fileName))
        return fileName;
    const std::string wanted = compressed ? ".zim" : ".img";
    // The ending is added, not exchanged: "disk.img" saved compressed becomes "disk.img.zim",
    // while "disk.ZIM" stays.
    return LowerExtension(fileName) == wanted ? fileName : fileName + wanted;
}

TImageContent ImageFileContent(const std::string& path) {
    // Opening a FIFO would wait for a writer; a folder has no bytes.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_block_file(status)))
        return TImageContent::Unreadable;
    try {
        ImageFile file = ImageFile::OpenForReading(path);
        uint8_t bytes[kZimHeaderSize];
        const int64_t got = file.Read(bytes, kZimHeaderSize);
        if (got < 0)
            return TImageContent::Unreadable;
        TZimHeader header;
        // got goes along because a file shorter than the header fills only part of bytes.
        return ParseZimHeader(bytes, static_cast<std::size_t>(got), header)
                   ? TImageContent::Compressed
                   : TImageContent::Raw;
    } catch (const EImageFileError&) {
        return TImageContent::Unreadable;
    }
}

}  // namespace drovask
