#pragma once
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// The fill byte of an erase pass by the passes done before it: FFh, AAh, 55h, 00h.
uint8_t EraseFillByte(int32_t passesDone);

// Overwrites the whole target with the pass's fill byte, then flushes it. The replug
// after the last pass is the run's (run/action_runners.cpp).
void FullErase(Target* handle, uint32_t ioUnit, int64_t size, int32_t passesDone,
               TTestResult& result, TActionContext& context);

}  // namespace drovask
