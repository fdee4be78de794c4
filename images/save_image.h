#pragma once
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// Images above this size ask first.
constexpr int64_t kLargeImageSize = 4294967296;

// The mount point of the file system that will hold the file (the drive a
// Windows name starts with): the question about a large image names it.
std::string ImageDrivePart(const std::string& fileName);

// Copies the whole target into a raw or compressed image file. Unreadable chunks
// are logged, counted and stored as zeros; a stopped or failed save leaves no file.
void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               bool compressed, TTestResult& result, TActionContext& context);

}  // namespace drovask
