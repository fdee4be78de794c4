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

// Copies the whole target into a raw or compressed image file. A chunk that fails
// is read again in pieces of the I/O unit: what reads is kept, the unreadable ranges
// are logged, counted and stored as zeros. The image is written under a temporary
// name and takes the file's name only when complete and on the medium: a stopped or
// failed save leaves an older image of that name as it was, and no new file. A
// compressed image is deflated at compressionLevel (1 to 9, else 9).
void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               bool compressed, TTestResult& result, TActionContext& context,
               int compressionLevel = kZimLevel);

}  // namespace drovask
