#pragma once
#include <cstddef>

namespace drovask {

// Fills length bytes from the system's random source; false when it gives none.
bool SystemRandomBytes(void* buffer, std::size_t length);

}  // namespace drovask
