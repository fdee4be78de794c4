#pragma once
#include <cstdio>

namespace drovask {

// Whether the stream is a terminal (a user watching and typing), not a file or pipe.
bool IsTerminal(std::FILE* stream);

}  // namespace drovask
