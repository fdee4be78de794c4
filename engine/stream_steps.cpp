/*
 * Frames a streaming run: the result is set, BeginStreaming lays out the map and gives the chunk
 * size, failed chunks are counted one by one, and FlushTarget ends the writing. The TTestResult
 * passed in carries status, message and error count from step to step, so it has to be cleared
 * before the first error is counted.
 */
#include "engine/stream_steps.h"

#include <algorithm>
#include <cerrno>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

void SetInvalidHandle(TTestResult& result) {
    result.Status = trInvalidHandle;
    result.Message = Translate("tstInvalidHanle", "Invalid handle.");
    result.ErrorCount = 0;
}

void ClearResult(TTestResult& result) {
    result.Status = trOk;
    result.Message.clear();
    result.ErrorCount = 0;
}

int64_t BeginStreaming(TActionContext& context, uint32_t ioUnit, int64_t targetSize,
                       const std::string& stage) {
    TDriveMap& map = context.driveMap;
    map.SetMinUnitPerBlock(ioUnit);
    map.SetMax(targetSize);
    map.ResetBlocks();
    // UnitsPerBlock is in bytes and is read only after the unit and the size are set; a block of
    // 1048576 bytes shows as 2048 sectors.
    context.view.SetLabel(TLabel::BlockWeight,
                          SafeFormat(Translate("tstBlockWeight", "1 block = %d sectors"),
                                     {map.UnitsPerBlock() / 512}));
    if (!stage.empty())
        context.view.SetLabel(TLabel::Stage, stage);
    return ChunkSize(ioUnit, map.UnitsPerBlock());
}

// Returns the average so far, not the last transfer's speed: 1 MB in 10000 microseconds gives 100
// MB/s, and another in 30000 brings it to 50.
double TransferSpeed::Add(int64_t bytes, uint64_t microseconds) {
    m_bytes += bytes;
    m_microseconds += std::max<uint64_t>(microseconds, 1);
    return (m_bytes / 1048576.0) / (m_microseconds / 1e6);
}

// Status stays as it was; only the message and the count tell of the error here.
void CountChunkError(TTestResult& result, TActionContext& context, const std::string& line) {
    context.view.AppendLog(line, kLogRed);
    result.Message = Translate("tstErrorsFound", "One or more errors found.");
    ++result.ErrorCount;
    context.view.SetLabel(TLabel::ErrorsFound, std::to_string(result.ErrorCount));
}

std::string ReadRangeText(int64_t from, int64_t to) {
    return SafeFormat(
        Translate("tstReadErrorAtRange", "Error at range [%.8xh..%.8xh]: device read error."),
        {from, to});
}

std::string WriteRangeText(int64_t from, int64_t to) {
    return SafeFormat(
        Translate("tstWriteErrorAtRange", "Error at range [%.8xh..%.8xh]: device write error."),
        {from, to});
}

void FlushTarget(Target& target, TTestResult& result, TActionContext& context) {
    // With the device already reported gone, a flush would only report the same loss again.
    if (result.Status == trDeviceGone)
        return;
    const int error = target.Flush().error;
    switch (ClassifyError(target, error)) {
        case TTransferOutcome::Done:
            return;
        case TTransferOutcome::Stop:
            // A stop is passed on as a request to end the run and is not counted as an error.
            context.state.StopRequested = true;
            return;
        case TTransferOutcome::DeviceGone:
            Report(DeviceGoneFailure(TFailure::Flush, -1, -1, error, target), result, context);
            return;
        default:
            break;
    }
    // Whatever is left is an ordinary flush failure, reported with its error code.
    TRunEvent event;
    event.failure = TFailure::Flush;
    event.error = error;
    Report(event, result, context);
}

}  // namespace drovask
