#pragma once
#include <cstdint>
#include <string>

namespace drovask {

// Creates a file of size bytes (sparse) in folder, named prefix, six random
// characters and suffix. The name is chosen by the system as the file is created,
// never in advance: in a shared folder a name known beforehand could already be a
// link to somebody's file. The path, or empty when it could not be made.
std::string CreateScratchFile(const std::string& folder, const std::string& prefix,
                              const std::string& suffix, int64_t size);

}  // namespace drovask
