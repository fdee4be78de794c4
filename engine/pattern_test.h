#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/pattern_variant.h"
#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// Index of the first of length bytes that differs from value, or -1.
int64_t FirstMismatch(const uint8_t* buffer, std::size_t length, uint8_t value);

// Fills the target with each pattern of the variant and reads it back byte-compared.
// scratchFile: the target is the temporary file, which a volume that runs full only cuts
// short; on anything else a full volume fails the run (the target is not all written).
void PatternTest(Target* handle, uint32_t ioUnit, int64_t size, TPatternVariant variant,
                 uint8_t patternByte, TTestResult& result, TActionContext& context,
                 bool scratchFile = false);

}  // namespace drovask
