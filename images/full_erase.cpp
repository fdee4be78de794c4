/*
 * Overwrites a target with one repeated byte, chosen by the number of passes done before. The
 * buffer is filled once and the same bytes serve for each chunk, whatever its offset. The flush
 * comes after the write loop, also when a stop was requested.
 */
#include "images/full_erase.h"

#include <algorithm>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/chunk_loop.h"
#include "engine/clock.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "text/translate.h"

namespace drovask {

uint8_t EraseFillByte(int32_t passesDone) {
    static constexpr uint8_t kFill[4] = {0xFF, 0xAA, 0x55, 0x00};
    // The pattern repeats after four passes: with 5 done, 5 % 4 = 1 gives AAh. The unsigned cast
    // keeps the index within 0 to 3 for a negative count too.
    return kFill[static_cast<uint32_t>(passesDone) % 4];
}

void FullErase(Target* handle, uint32_t ioUnit, int64_t size, int32_t passesDone,
               TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);
    RunView& view = context.view;

    const int64_t blockSize =
        BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
    {
        AlignedBuffer buffer(static_cast<std::size_t>(blockSize));
        buffer.Fill(EraseFillByte(passesDone));
        view.SetProgressMax(size / kProgressUnit);
        view.SetProgress(0);
        ChunkLoop loop(size, blockSize, result, context);
        TWriteSteps steps;
        steps.fill = [&buffer](int64_t, int64_t) { return buffer.data(); };
        loop.WritePhase(*handle, steps);
    }
    if (context.state.StopRequested)
        result.Status = trInterrupted;

    FlushTarget(*handle, result, context);
}

}  // namespace drovask
