#pragma once
// The first bytes of an image file, as a dialog that takes a partition table from an
// image needs them: of a raw image as they stand, of a compressed one as its stream
// gives them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drovask {

// Up to count bytes from the start of the image at path; fewer only when the image
// itself is shorter. Nothing when the file cannot be opened or read, a compressed image's
// header is bad, or its stream is damaged or ends before the image's first count bytes.
std::optional<std::vector<uint8_t>> ReadImageStart(const std::string& path, bool compressed,
                                                   std::size_t count);

}  // namespace drovask
