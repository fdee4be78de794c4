/*
 * Takes a target through one phase at a time and turns each transfer's outcome into block colours,
 * speeds, reports and the end state returned to the caller. ReadPhase gets chunks from a ReadAhead
 * and asks the caller's steps for a verdict; WritePhase gets data from the fill step and passes
 * each result through Written, at once or a chunk late with write-behind. Both keep their place in
 * m_position and add it to m_progressOffset at the end, so the next phase continues the progress.
 */
#include "engine/chunk_loop.h"

#include <algorithm>
#include <cerrno>

#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/write_behind.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

TChunkVerdict UnreadableChunk(const TReadChunk& chunk) {
    return {PhysicalError,
            ChunkFailure(TFailure::Read, chunk.offset, chunk.offset + chunk.length, chunk.error)};
}

}  // namespace

ChunkLoop::ChunkLoop(int64_t size, int64_t chunkSize, TTestResult& result, TActionContext& context)
    : m_size(size), m_chunkSize(chunkSize), m_result(result), m_context(context) {}

void ChunkLoop::ShowProgress() {
    // m_position starts at zero in each phase, so the units of the finished phases are added to
    // keep the progress from jumping back.
    m_context.view.SetProgress(m_position / kProgressUnit + m_progressOffset);
    m_context.view.ProcessMessages();
}

// Normally only the block that BlockAt gives for the chunk's end is coloured. With keepChanged a
// changed chunk colours all blocks it touches, and LogicalError then gives way only to
// PhysicalError, so a good chunk later in the same block cannot hide the change.
void ChunkLoop::Mark(int64_t from, int64_t end, TColor color, bool keepChanged) {
    TDriveMap& map = m_context.driveMap;
    if (keepChanged && color == LogicalError) {
        // end is exclusive, hence end - 1: a chunk that stops exactly on a block boundary must not
        // mark the block after it.
        for (int64_t block = map.BlockIndexOf(from); block <= map.BlockIndexOf(end - 1); ++block)
            map.Blocks().Items(static_cast<std::size_t>(block)).SetColor(LogicalError);
        return;
    }
    TBlock& block = map.BlockAt(end);
    if (keepChanged && color != PhysicalError && block.Color() == LogicalError)
        return;
    block.SetColor(color);
}

TPhaseEnd ChunkLoop::ReadPhase(Target& target, uint8_t* buffer, const TReadSteps& steps,
                               int slots) {
    TPhaseEnd end;
    m_position = 0;
    // An empty target or a device already gone gives a phase with position 0 and no flags set, and
    // nothing is read.
    if (m_size <= 0 || m_result.Status == trDeviceGone)
        return end;
    m_context.state.Speeds.Begin(m_size, m_context.driveMap.UnitsPerBlock());
    ReadAhead reader(target, m_size, m_chunkSize, buffer, m_context.clock, slots);
    do {
        const TReadChunk chunk = reader.Next();
        // Counted before the outcome is known, because Mark and the progress below take m_position
        // as the chunk's end; a stop takes it back.
        m_position += chunk.length;
        TChunkVerdict verdict;
        // A negative count is raised to 0, so the read is classified as having moved nothing; the
        // error goes along unchanged.
        const TTransferOutcome outcome =
            ClassifyTransfer(target, {std::max<int64_t>(chunk.got, 0), chunk.error}, chunk.length);
        if (outcome == TTransferOutcome::Done) {
            m_context.state.ReadSpeed = m_readSpeed.Add(chunk.got, chunk.elapsedUs);
            if (WholeChunk(chunk.length))
                m_context.state.Speeds.Add(TSpeedDirection::Read, chunk.offset, chunk.got,
                                           chunk.elapsedUs);
            verdict = steps.check(chunk);
        } else if (outcome == TTransferOutcome::Stop) {
            m_context.state.StopRequested = true;
            m_position -= chunk.length;  // no read error: the stop ends the phase
            end.stopped = true;
            break;
        } else if (outcome == TTransferOutcome::DeviceGone) {
            verdict = {PhysicalError,
                       DeviceGoneFailure(TFailure::Read, chunk.offset, chunk.offset + chunk.length,
                                         chunk.error, target)};
            end.deviceGone = end.endedEarly = true;
        } else if (steps.failureEndsPass) {
            verdict = UnreadableChunk(chunk);
            verdict.failure->got = chunk.got;
            verdict.failure->endsPass = true;
            end.endedEarly = true;
        } else {
            verdict = steps.failed ? steps.failed(chunk) : UnreadableChunk(chunk);
        }
        Mark(chunk.offset, m_position, verdict.color, steps.keepChangedBlocks);
        if (verdict.failure)
            Report(*verdict.failure, m_result, m_context);
        ShowProgress();
        // use runs for failed chunks too, even for one that ends the pass, but not once the device
        // is gone.
        if (!end.deviceGone && steps.use && !steps.use(chunk))
            end.endedEarly = true;
    } while (m_position < m_size && !end.endedEarly && !m_context.state.StopRequested);
    end.position = m_position;
    m_progressOffset += m_position / kProgressUnit;
    return end;
}

// Goes is also the answer for a short write or a device error: the chunk is marked and reported,
// and the phase continues behind it. Only a stop, a full volume or a lost device ends it.
ChunkLoop::TWriteEnd ChunkLoop::Written(Target& target, int64_t offset, int64_t length,
                                        const TTransfer& written, uint64_t elapsedUs,
                                        bool volumeFullEnds) {
    const int64_t end = offset + length;
    switch (ClassifyTransfer(target, written, length)) {
        case TTransferOutcome::Done:
            m_context.state.WriteSpeed = m_writeSpeed.Add(written.count, elapsedUs);
            if (WholeChunk(length))
                m_context.state.Speeds.Add(TSpeedDirection::Write, offset, written.count,
                                           elapsedUs);
            // Qualified because inside the class the plain name means this method, not the colour.
            m_context.driveMap.BlockAt(end).SetColor(drovask::Written);
            return TWriteEnd::Goes;
        case TTransferOutcome::Stop:
            // No write error: the stop ends the phase before this chunk.
            m_context.state.StopRequested = true;
            return TWriteEnd::Stop;
        case TTransferOutcome::NoSpace:
            if (!volumeFullEnds) {
                const std::string line = SafeFormat(
                    Translate("tstTargetVolumeFull",
                              "Writing ended at %.8xh: %s. The volume that holds the target "
                              "file is full: the file is not written beyond that place."),
                    {offset, SystemErrorText(ENOSPC)});
                m_context.view.AppendLog(line, kLogRed);
                m_result.Status = trWriteError;
                m_result.Message = line;
                return TWriteEnd::Failed;
            }
            m_context.view.AppendLog(
                SafeFormat(Translate("tstVolumeFull",
                                     "Writing ended at %.8xh: %s (the volume is full; this is "
                                     "no fault of the device)."),
                           {offset, SystemErrorText(ENOSPC)}),
                kLogBlack);
            return TWriteEnd::VolumeFull;
        case TTransferOutcome::DeviceGone:
            m_context.driveMap.BlockAt(end).SetColor(PhysicalError);
            Report(DeviceGoneFailure(TFailure::Write, offset, end, written.error, target), m_result,
                   m_context);
            return TWriteEnd::Gone;
        case TTransferOutcome::Short:
        case TTransferOutcome::DeviceError:
            break;
    }
    m_context.driveMap.BlockAt(end).SetColor(PhysicalError);
    Report(ChunkFailure(TFailure::Write, offset, end, written.error), m_result, m_context);
    return TWriteEnd::Goes;
}

TPhaseEnd ChunkLoop::WritePhase(Target& target, const TWriteSteps& steps) {
    TPhaseEnd end;
    m_position = 0;
    if (m_size <= 0 || m_result.Status == trDeviceGone)
        return end;
    m_context.state.Speeds.Begin(m_size, m_context.driveMap.UnitsPerBlock());
    // How a write that ends the phase leaves it: at the start of that chunk for a stop
    // or a full volume (the chunk was not written), after it when the device went.
    const auto endWith = [&](TWriteEnd how, int64_t offset, int64_t length) {
        // With write-behind m_position is already past the chunk handed over next, so it is set
        // anew. With 1 MiB chunks, if the one at 2 MiB meets a full volume while the one at 3 MiB
        // is under way, it goes from 4 MiB back to 2 MiB.
        m_position = how == TWriteEnd::Gone ? offset + length : offset;
        end.stopped = how == TWriteEnd::Stop;
        end.deviceGone = how == TWriteEnd::Gone;
        end.endedEarly = how != TWriteEnd::Stop;
    };
    std::optional<WriteBehind> behind;
    if (steps.writeBehind)
        behind.emplace(target, m_context.clock);
    bool ended = false;
    do {
        const int64_t offset = m_position;
        const int64_t length = std::min(m_size - offset, m_chunkSize);
        const uint8_t* data = steps.fill(offset, length);
        // m_position has not moved yet, so the phase ends where the missing chunk begins.
        if (!data) {
            end.endedEarly = true;
            break;
        }
        if (behind) {
            // The result handed back belongs to an earlier chunk, not to this one; valid is false
            // while there is none to return.
            const TWriteChunk done = behind->Submit(data, offset, length);
            m_position += length;
            if (!done.valid) {
                ShowProgress();
                // In a do-while, continue still tests the loop's condition, so the last chunk ends
                // the loop here as well.
                continue;
            }
            const TWriteEnd how = Written(target, done.offset, done.length, done.Transfer(),
                                          done.elapsedUs, steps.volumeFullEnds);
            if (how != TWriteEnd::Goes) {
                // The chunk just handed over is still under way: its result is not counted,
                // and the phase ends with the chunk that ended it.
                endWith(how, done.offset, done.length);
                ended = true;
                break;
            }
            ShowProgress();
            continue;
        }
        // Only WriteAt lies between the two clock readings, so the time that fill takes does not
        // lower the speed shown.
        const uint64_t started = m_context.clock.NowUs();
        const TTransfer written = target.WriteAt(offset, data, length);
        const uint64_t elapsed = m_context.clock.NowUs() - started;
        m_position += length;
        const TWriteEnd how =
            Written(target, offset, length, written, elapsed, steps.volumeFullEnds);
        if (how != TWriteEnd::Goes) {
            endWith(how, offset, length);
            ended = true;
            break;
        }
        ShowProgress();
    } while (m_position < m_size && !m_context.state.StopRequested);
    // The last chunk handed over has no later Submit to return its result, so it is collected
    // here, also after a stop request or a failed fill. If an earlier chunk already ended the
    // phase, the result is dropped and the end stays at that chunk.
    if (behind) {
        const TWriteChunk done = behind->Finish();
        if (done.valid && !ended) {
            const TWriteEnd how = Written(target, done.offset, done.length, done.Transfer(),
                                          done.elapsedUs, steps.volumeFullEnds);
            if (how != TWriteEnd::Goes)
                endWith(how, done.offset, done.length);
        }
    }
    end.position = m_position;
    m_progressOffset += m_position / kProgressUnit;
    return end;
}

}  // namespace drovask
