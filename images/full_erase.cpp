#include "images/full_erase.h"

#include <algorithm>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/run_view.h"
#include "engine/target_access.h"
#include "engine/translate.h"
#include "images/stream_steps.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

uint8_t EraseFillByte(int32_t passesDone) {
    static constexpr uint8_t kFill[4] = {0xFF, 0xAA, 0x55, 0x00};
    return kFill[static_cast<uint32_t>(passesDone) % 4];
}

void FullErase(Target* handle, uint32_t ioUnit, int64_t size, int32_t passesDone,
               TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);
    context.state.StopRequested = false;
    RunView& view = context.view;

    const int64_t blockSize =
        BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
    {
        AlignedBuffer buffer(static_cast<std::size_t>(blockSize));
        buffer.Fill(EraseFillByte(passesDone));
        handle->Seek(0);
        view.SetProgressMax(size / kProgressUnit);
        view.SetProgress(0);

        TransferSpeed speed;
        int64_t pos = 0;
        do {
            const int64_t chunk = std::min(size - pos, blockSize);
            const uint64_t started = context.clock.NowMs();
            const int64_t written = handle->Write(buffer.data(), chunk);
            const uint64_t elapsed = context.clock.NowMs() - started;
            pos += chunk;
            if (written == chunk) {
                context.state.WriteSpeed = speed.Add(written, elapsed);
                context.driveMap.BlockAt(pos).SetColor(Written);
            } else {
                context.driveMap.BlockAt(pos).SetColor(PhysicalError);
                CountChunkError(result, context, WriteRangeText(pos - chunk, pos));
                handle->Seek(pos);
            }
            view.SetProgress(pos / kProgressUnit);
            view.ProcessMessages();
        } while (pos < size && !context.state.StopRequested);
    }
    if (context.state.StopRequested)
        result.Status = trInterrupted;

    FlushTarget(*handle, result, context);
    DismountAndReplug(handle->Path(), 5, view);
}

}  // namespace drovask
