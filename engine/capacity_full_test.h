#pragma once
// The full test of the capacity check: every sector of the target is written with
// its own tag (offset, the run's nonce, generated words, a checksum), then read
// back and compared at device speed. A sector that wraps onto another shows the
// tag of the offset it aliases; a lost write shows zeros or another run's data.
#include <cstdint>
#include <vector>

#include "engine/capacity_probe.h"
#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

struct TFullTestReport {
    bool complete = false;  // both phases ran to the end
    int64_t size = 0;
    int64_t goodSize = 0;  // bytes from the start before the first bad sector
    int64_t badSectors = 0;
    std::vector<TByteRange> badRanges;  // merged, ascending
    int64_t firstAlias = -1;            // the offset whose tag the first aliased sector held
    int64_t firstAliasAt = -1;          // where that sector was read
    uint64_t elapsedMs = 0;
};

void CapacityFullTest(Target* handle, uint32_t ioUnit, int64_t size, TFullTestReport& report,
                      TTestResult& result, TActionContext& context);

}  // namespace drovask
