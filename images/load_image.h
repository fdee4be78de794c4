#pragma once
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// Writes a raw or compressed image onto the target from offset 0. A smaller image
// is written only after the user agrees, a larger one never. The target is then
// flushed and the device replugged.
void LoadImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               bool compressed, TTestResult& result, TActionContext& context);

}  // namespace drovask
