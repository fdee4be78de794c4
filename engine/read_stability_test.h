#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// Reads the whole target and compares the CRC-32 of every later read with the
// reference taken in the first pass. The first pass reads the target twice.
void ReadStabilityTest(Target* handle, uint32_t ioUnit, int64_t size, bool firstPass,
                       uint32_t& referenceCrc, TTestResult& result, TActionContext& context);

}  // namespace drovask
