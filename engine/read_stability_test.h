#pragma once
#include <cstdint>
#include <vector>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// What the first pass read, for every later read to be compared with: the CRC-32
// register of the whole target, and one of each chunk (4 bytes per chunk), which
// places a change on the map and in the log.
struct TReadReference {
    uint32_t wholeCrc = 0;
    int64_t chunkSize = 0;
    std::vector<uint32_t> chunkCrcs;  // chunk i starts at i * chunkSize
};

// Reads the whole target and compares the CRC-32 of every later read with the
// reference taken in the first pass. The first pass reads the target twice. Chunks
// whose data differ from the reference are marked LogicalError and their ranges
// logged after "CRC error detected.".
void ReadStabilityTest(Target* handle, uint32_t ioUnit, int64_t size, bool firstPass,
                       TReadReference& reference, TTestResult& result, TActionContext& context);

}  // namespace drovask
