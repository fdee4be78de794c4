#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

enum TPatternMode { pmSmallSet = 0, pmFullSet = 1, pmDelayedWrite = 2, pmDelayedVerify = 3 };

// Index of the first of length bytes that differs from value, or -1.
int64_t FirstMismatch(const uint8_t* buffer, std::size_t length, uint8_t value);

// Fills the target with each pattern of the mode and reads it back byte-compared.
void PatternTest(Target* handle, uint32_t ioUnit, int64_t size, int patternMode,
                 uint8_t patternByte, TTestResult& result, TActionContext& context);

}  // namespace drovask
