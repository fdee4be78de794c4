#pragma once
// Steps that the streaming actions share: the result at the start, the map and
// labels, the chunk size, the transfer speed, counted chunk errors and the final
// flush. The chunks themselves move in engine/chunk_loop.h.
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"

namespace drovask {

class Target;

// Status 1 "Invalid handle." for a missing handle or a size that is not positive.
void SetInvalidHandle(TTestResult& result);

void ClearResult(TTestResult& result);

// Spreads the map over the target, shows the block weight and the stage (unless
// empty), and
// returns the chunk: the largest multiple of ioUnit up to 1 MiB, or the map's
// block if smaller.
int64_t BeginStreaming(TActionContext& context, uint32_t ioUnit, int64_t targetSize,
                       const std::string& stage);

// Bytes and time of the good transfers of one call; each transfer counts at least
// 1 microsecond. Speed in MB/s of 1,048,576 bytes.
class TransferSpeed {
  public:
    double Add(int64_t bytes, uint64_t microseconds);

  private:
    int64_t m_bytes = 0;
    uint64_t m_microseconds = 0;
};

// A failed chunk: the red line, "One or more errors found.", one error more, shown.
void CountChunkError(TTestResult& result, TActionContext& context, const std::string& line);

// "Error at range [%.8xh..%.8xh]: device read error." (or write error).
std::string ReadRangeText(int64_t from, int64_t to);
std::string WriteRangeText(int64_t from, int64_t to);

// Flushes the target; a flush that fails leaves data off the medium, so it is a
// failure, logged and counted rather than passing unseen.
void FlushTarget(Target& target, TTestResult& result, TActionContext& context);

}  // namespace drovask
