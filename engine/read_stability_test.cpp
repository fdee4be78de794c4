#include "engine/read_stability_test.h"

#include <algorithm>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/crc32.h"
#include "engine/log_colors.h"
#include "engine/read_ahead.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/stream_steps.h"
#include "engine/translate.h"
#include "platform/aligned_buffer.h"
#include "platform/system_error.h"
#include "platform/target.h"

namespace drovask {

namespace {

struct PhaseOutcome {
    int64_t lastChunk = 0;
    int64_t lastRead = 0;
    int lastError = 0;
};

// Reading phases over the whole target; every good chunk is fed into a CRC.
class ReadPass {
  public:
    ReadPass(Target& target, int64_t size, int64_t chunkSize, TActionContext& context)
        : m_target(target),
          m_size(size),
          m_chunkSize(chunkSize),
          m_buffer(static_cast<std::size_t>(chunkSize) * 2),  // the two chunks of the read-ahead
          m_context(context) {}

    PhaseOutcome ReadAll(uint32_t& crc, TColor goodColor, int64_t progressOffset) {
        PhaseOutcome outcome;
        ReadAhead reader(m_target, m_size, m_chunkSize, m_buffer.data(), m_context.clock);
        int64_t position = 0;
        do {
            const TReadChunk chunk = reader.Next();
            position += chunk.length;
            outcome.lastChunk = chunk.length;
            outcome.lastRead = chunk.got;
            if (chunk.got == chunk.length) {
                m_context.state.ReadSpeed = m_speed.Add(chunk.got, chunk.elapsedUs);
                crc = Crc32Update(chunk.data, static_cast<std::size_t>(chunk.got), crc);
                m_context.driveMap.BlockAt(position).SetColor(goodColor);
            } else if (StoppedBySignal(chunk.error, m_context)) {
                outcome.lastRead = chunk.length;  // no read error: the stop ends the phase
                position -= chunk.length;
                break;
            } else {
                outcome.lastError = chunk.error;
                m_context.driveMap.BlockAt(position).SetColor(PhysicalError);
            }
            m_context.view.SetProgress(position / kProgressUnit + progressOffset);
            m_context.view.ProcessMessages();
        } while (position < m_size && outcome.lastRead == outcome.lastChunk &&
                 !m_context.state.StopRequested);
        m_position = position;
        return outcome;
    }

    int64_t EndPosition() const { return m_position; }

  private:
    Target& m_target;
    int64_t m_size;
    int64_t m_chunkSize;
    AlignedBuffer m_buffer;
    TActionContext& m_context;
    TransferSpeed m_speed;  // runs on over both phases of a call
    int64_t m_position = 0;
};

}  // namespace

void ReadStabilityTest(Target* handle, uint32_t ioUnit, int64_t size, bool firstPass,
                       uint32_t& referenceCrc, TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);
    context.state.StopRequested = false;

    TDriveMap& map = context.driveMap;
    RunView& view = context.view;
    map.SetMinUnitPerBlock(ioUnit);
    map.SetMax(size);
    view.SetLabel(TLabel::BlockWeight,
                  SafeFormat(Translate("tstBlockWeight", "1 block = %d sectors"),
                             {map.UnitsPerBlock() / 512}));

    ReadPass pass(*handle, size, ChunkSize(ioUnit, map.UnitsPerBlock()), context);
    PhaseOutcome outcome;  // a later pass starts with nothing read, so the check passes
    int64_t progressOffset = 0;

    if (firstPass) {
        referenceCrc = 0xFFFFFFFF;
        map.ResetBlocks();
        view.SetProgressMax(size / kProgressUnit * 2);
        view.SetProgress(0);
        view.SetLabel(TLabel::Stage, Translate("tstReading", "Reading"));
        view.ProcessMessages();
        outcome = pass.ReadAll(referenceCrc, Read, progressOffset);
        progressOffset += pass.EndPosition() / kProgressUnit;
    } else {
        map.ResetBlocks();
        view.SetProgressMax(size / kProgressUnit);
        view.SetProgress(0);
        view.ProcessMessages();
    }

    uint32_t verifyCrc = 0xFFFFFFFF;
    if (!context.state.StopRequested && outcome.lastRead == outcome.lastChunk) {
        map.ResetBlocks();
        view.SetLabel(TLabel::Stage, Translate("tstVerifying", "Verifying"));
        view.ProcessMessages();
        outcome = pass.ReadAll(verifyCrc, Verified, progressOffset);
    }

    if (outcome.lastRead != outcome.lastChunk) {
        result.Status = trReadError;
        if (outcome.lastRead < 0)
            result.Message = SafeFormat(Translate("tstTotalReadError", "Device read error: %s"),
                                        {SystemErrorText(outcome.lastError)});
        else
            result.Message = SafeFormat(
                Translate("tstReadError", "Device read error, only %d from %d bytes was read."),
                {outcome.lastRead, outcome.lastChunk});
    } else if (context.state.StopRequested) {
        result.Status = trInterrupted;
    } else if (verifyCrc != referenceCrc) {
        view.AppendLog(Translate("tstCRCError", "CRC error detected."), kLogRed);
        ++result.ErrorCount;
        result.Message = Translate("tstErrorsFound", "One or more errors found.");
    }
}

}  // namespace drovask
