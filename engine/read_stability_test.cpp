#include "engine/read_stability_test.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// A chunk read without error, checked against the reference: true when its data
// differ from what the first pass read.
using ChunkCheck = std::function<bool(int64_t index, const TReadChunk& chunk)>;

// Ranges of changed chunks in order, adjacent ones merged.
class ChangedRanges {
  public:
    void Add(int64_t from, int64_t to) {
        if (!m_ranges.empty() && m_ranges.back().second == from)
            m_ranges.back().second = to;
        else
            m_ranges.emplace_back(from, to);
    }
    bool Empty() const { return m_ranges.empty(); }
    const std::vector<std::pair<int64_t, int64_t>>& Ranges() const { return m_ranges; }

  private:
    std::vector<std::pair<int64_t, int64_t>> m_ranges;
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

    // A good chunk is coloured goodColor, or LogicalError (every block it touches, and
    // kept for the phase) when the check finds it changed.
    PhaseOutcome ReadAll(uint32_t& crc, TColor goodColor, int64_t progressOffset,
                         const ChunkCheck& changed) {
        PhaseOutcome outcome;
        TDriveMap& map = m_context.driveMap;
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
                if (changed(chunk.offset / m_chunkSize, chunk)) {
                    for (int64_t block = map.BlockIndexOf(chunk.offset);
                         block <= map.BlockIndexOf(position - 1); ++block)
                        map.Blocks().Items(static_cast<std::size_t>(block)).SetColor(LogicalError);
                } else if (TBlock& block = map.BlockAt(position); block.Color() != LogicalError) {
                    block.SetColor(goodColor);
                }
            } else if (StoppedBySignal(chunk.error, m_context)) {
                outcome.lastRead = chunk.length;  // no read error: the stop ends the phase
                position -= chunk.length;
                break;
            } else {
                outcome.lastError = chunk.error;
                map.BlockAt(position).SetColor(PhysicalError);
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

uint32_t ChunkCrc(const TReadChunk& chunk) {
    return Crc32Update(chunk.data, static_cast<std::size_t>(chunk.got), 0xFFFFFFFF);
}

std::string DataChangedText(int64_t from, int64_t to) {
    return SafeFormat(Translate("tstDataChangedAtRange", "Data changed at range [%.8xh..%.8xh]."),
                      {from, to});
}

}  // namespace

void ReadStabilityTest(Target* handle, uint32_t ioUnit, int64_t size, bool firstPass,
                       TReadReference& reference, TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);

    TDriveMap& map = context.driveMap;
    RunView& view = context.view;
    map.SetMinUnitPerBlock(ioUnit);
    map.SetMax(size);
    view.SetLabel(TLabel::BlockWeight,
                  SafeFormat(Translate("tstBlockWeight", "1 block = %d sectors"),
                             {map.UnitsPerBlock() / 512}));

    const int64_t chunkSize = ChunkSize(ioUnit, map.UnitsPerBlock());
    ReadPass pass(*handle, size, chunkSize, context);
    PhaseOutcome outcome;  // a later pass starts with nothing read, so the check passes
    int64_t progressOffset = 0;

    if (firstPass) {
        reference.wholeCrc = 0xFFFFFFFF;
        reference.chunkSize = chunkSize;
        // Reserved once: growing by doubling would hold up to twice the 4 bytes per chunk.
        reference.chunkCrcs = std::vector<uint32_t>();
        reference.chunkCrcs.reserve(static_cast<std::size_t>((size + chunkSize - 1) / chunkSize));
        map.ResetBlocks();
        view.SetProgressMax(size / kProgressUnit * 2);
        view.SetProgress(0);
        view.SetLabel(TLabel::Stage, Translate("tstReading", "Reading"));
        view.ProcessMessages();
        outcome = pass.ReadAll(reference.wholeCrc, Read, progressOffset,
                               [&reference](int64_t, const TReadChunk& chunk) {
                                   reference.chunkCrcs.push_back(ChunkCrc(chunk));
                                   return false;
                               });
        progressOffset += pass.EndPosition() / kProgressUnit;
    } else {
        map.ResetBlocks();
        view.SetProgressMax(size / kProgressUnit);
        view.SetProgress(0);
        view.ProcessMessages();
    }

    // Chunks are placed only against a reference of the same chunks.
    const bool placeable = reference.chunkSize == chunkSize;
    ChangedRanges changed;
    uint32_t verifyCrc = 0xFFFFFFFF;
    if (!context.state.StopRequested && outcome.lastRead == outcome.lastChunk) {
        map.ResetBlocks();
        view.SetLabel(TLabel::Stage, Translate("tstVerifying", "Verifying"));
        view.ProcessMessages();
        outcome = pass.ReadAll(verifyCrc, Verified, progressOffset,
                               [&](int64_t index, const TReadChunk& chunk) {
                                   const auto i = static_cast<std::size_t>(index);
                                   if (!placeable || i >= reference.chunkCrcs.size() ||
                                       reference.chunkCrcs[i] == ChunkCrc(chunk))
                                       return false;
                                   changed.Add(chunk.offset, chunk.offset + chunk.got);
                                   return true;
                               });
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
    } else if (verifyCrc != reference.wholeCrc || !changed.Empty()) {
        // A changed chunk whose change left the whole CRC as it was is a change all the same.
        view.AppendLog(Translate("tstCRCError", "CRC error detected."), kLogRed);
        for (const auto& [from, to] : changed.Ranges())
            view.AppendLog(DataChangedText(from, to), kLogRed);
        ++result.ErrorCount;
        result.Message = Translate("tstErrorsFound", "One or more errors found.");
    }
}

}  // namespace drovask
