/*
 * Writes byte patterns over a target and reads them back to compare. PatternTest walks a
 * PatternSequence and runs the write phase and then the verify phase of one PatternRun, whose
 * buffer, chunk loop and progress last over all patterns; the delayed variants do just one of the
 * two phases. State carries over between phases: a volume that ran full shortens the loop for the
 * phases after it, and the first address alias found is kept and logged once. A stop request or a
 * status other than trOk ends the sequence.
 */
#include "engine/pattern_test.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drivemap/drive_map.h"
#include "engine/address_stamp.h"
#include "engine/block_size.h"
#include "engine/chunk_loop.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

int64_t FirstMismatch(const uint8_t* buffer, std::size_t length, uint8_t value) {
    const uint8_t* end = buffer + length;
    const uint8_t* found = std::find_if(buffer, end, [value](uint8_t b) { return b != value; });
    return found == end ? -1 : found - buffer;
}

namespace {

// The bit that leaves at the top comes back at the bottom through value >> 7, and the cast drops
// its shifted copy: 80h becomes 01h and FEh becomes FDh.
uint8_t RotateLeft(uint8_t value) {
    return static_cast<uint8_t>((value << 1) | (value >> 7));
}

// The pattern sequence of one pass.
class PatternSequence {
  public:
    PatternSequence(TPatternVariant mode, uint8_t chosen) : m_mode(mode) {
        m_current = (mode == TPatternVariant::SmallSet)  ? 0xAA
                    : (mode == TPatternVariant::FullSet) ? 0x01
                                                         : chosen;
    }
    uint8_t Current() const { return m_current; }
    bool Done() const { return m_done; }
    int Index() const { return m_index; }  // 1 for the first pattern
    // The 18 are 8 bytes with one bit set, 8 with one bit clear and the final pair; the number
    // must agree with the steps Next takes.
    int Count() const {
        return m_mode == TPatternVariant::SmallSet  ? 2
               : m_mode == TPatternVariant::FullSet ? 18
                                                    : 1;
    }

    // Moves to the next pattern, or on the last one sets Done and leaves Current as it was.
    // FullSet goes from 01h, 02h up to 80h, then from FEh, FDh to 7Fh, then AAh and 55h. Each
    // walking stage ends at its last byte, since one more rotation would start it again.
    void Next() {
        ++m_index;
        if (m_mode == TPatternVariant::SmallSet) {
            NextOfFinalPair();
        } else if (m_mode == TPatternVariant::FullSet) {
            if (m_stage == kWalkingOne) {
                if (m_current == 0x80) {
                    m_stage = kWalkingZero;
                    m_current = 0xFE;
                } else {
                    m_current = RotateLeft(m_current);
                }
            } else if (m_stage == kWalkingZero) {
                if (m_current == 0x7F) {
                    m_stage = kFinalPair;
                    m_current = 0xAA;
                } else {
                    m_current = RotateLeft(m_current);
                }
            } else {
                NextOfFinalPair();
            }
        } else {
            m_done = true;
        }
    }

  private:
    enum Stage { kWalkingOne, kWalkingZero, kFinalPair };
    void NextOfFinalPair() {
        if (m_current == 0xAA)
            m_current = 0x55;
        else
            m_done = true;
    }

    TPatternVariant m_mode;
    Stage m_stage = kWalkingOne;
    uint8_t m_current = 0;
    int m_index = 1;
    bool m_done = false;
};

// The stage label of one phase: "Writing 55h, pattern 4 of 18", or "Writing 55h"
// where the pass has one pattern.
std::string PhaseText(bool writing, const PatternSequence& patterns) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02Xh", patterns.Current());
    const std::string verb =
        writing ? Translate("tstWriting", "Writing") : Translate("tstVerifying", "Verifying");
    if (patterns.Count() == 1)
        return SafeFormat(Translate("tstPhaseOnePattern", "%s %s"), {verb, std::string(hex)});
    return SafeFormat(
        Translate("tstPhasePattern", "%s %s, pattern %d of %d"),
        {verb, std::string(hex), int64_t{patterns.Index()}, int64_t{patterns.Count()}});
}

// One unit for each phase over the data: two patterns written and verified make 4, eighteen make
// 36, and a delayed variant has a single phase. These numbers must follow PatternSequence::Count.
int64_t ProgressUnitsPer128K(TPatternVariant mode) {
    switch (mode) {
        case TPatternVariant::SmallSet:
            return 4;
        case TPatternVariant::FullSet:
            return 36;
        default:
            return 1;
    }
}

class PatternRun {
  public:
    PatternRun(Target& target, int64_t size, int64_t blockSize, bool scratchFile,
               TTestResult& result, TActionContext& context)
        : m_target(target),
          m_blockSize(blockSize),
          m_scratchFile(scratchFile),
          // One allocation: two chunks for the read-ahead (the first also for writing),
          // then the reference block they are compared with.
          m_buffer(static_cast<std::size_t>(blockSize) * 3),
          m_context(context),
          m_loop(size, blockSize, result, context) {}

    void WritePhase(uint8_t pattern, const std::string& stage) {
        m_context.view.SetLabel(TLabel::Stage, stage);
        m_context.view.ProcessMessages();
        if (m_loop.Size() == 0)
            return;  // the volume had no room even for the first chunk
        StampedPattern data(IoBuffer(), m_blockSize);
        data.Fill(pattern);
        m_context.driveMap.ResetBlocks();
        TWriteSteps steps;
        steps.fill = [&data](int64_t offset, int64_t length) { return data.At(offset, length); };
        steps.volumeFullEnds = m_scratchFile;
        // A stop request can also leave the position short of the size, and must not be taken for
        // a full volume.
        const TPhaseEnd end = m_loop.WritePhase(m_target, steps);
        // The volume ran full: what was written is verified, and later patterns go no
        // further.
        if (end.position < m_loop.Size() && !m_context.state.StopRequested)
            m_loop.SetSize(end.position);
        FlushTarget(m_target, m_loop.Result(), m_context);
    }

    void VerifyPhase(uint8_t pattern, bool resetMap, const std::string& stage) {
        RunView& view = m_context.view;
        view.SetLabel(TLabel::Stage, stage);
        // Asked for only by the delayed verify; in the other variants the write phase of the same
        // pattern has already reset the map.
        if (resetMap)
            m_context.driveMap.ResetBlocks();
        view.ProcessMessages();
        if (m_loop.Size() == 0)
            return;  // the volume had no room even for the first chunk
        // The reference is filled anew from the byte, in a block of its own, because the reads
        // reuse the chunk that the write phase filled.
        StampedPattern reference(Reference(), m_blockSize);
        reference.Fill(pattern);
        TReadSteps steps;
        steps.check = [this, &reference](const TReadChunk& chunk) -> TChunkVerdict {
            // Only the bytes that were read are compared; after a short read the rest of the chunk
            // is not data from the target.
            const std::size_t length = static_cast<std::size_t>(chunk.got);
            const uint8_t* expected = reference.At(chunk.offset, chunk.got);
            // Equal data is settled by one memcmp. The search for the exact byte runs only after a
            // difference, which it is then sure to find, so i stays below length.
            if (std::memcmp(chunk.data, expected, length) == 0)
                return {Verified, std::nullopt};
            const int64_t i =
                std::mismatch(chunk.data, chunk.data + length, expected).first - chunk.data;
            // Once one alias is known, later mismatches skip the search for a foreign stamp.
            if (!m_alias)
                m_alias = FindStampAlias(chunk.data, chunk.offset, chunk.got, m_loop.Size());
            // The range is the whole chunk, while the position is the first wrong byte: an i of
            // 10h in the chunk at 100000h gives 100010h.
            return {LogicalError, MismatchAt(chunk.offset, chunk.offset + chunk.length,
                                             chunk.offset + i, expected[i], chunk.data[i])};
        };
        m_loop.ReadPhase(m_target, IoBuffer(), steps);
        ReportAlias();
    }

  private:
    // Once a run: the first offset found holding the stamp of another.
    void ReportAlias() {
        if (!m_alias || m_aliasReported)
            return;
        m_aliasReported = true;
        m_context.view.AppendLog(
            SafeFormat(Translate("tstCapAliased",
                                 "Offset %.8xh holds the block written at %.8xh: "
                                 "the addresses wrap."),
                       {m_alias->at, m_alias->writtenAt}),
            kLogRed);
    }

    uint8_t* IoBuffer() { return m_buffer.data(); }
    // Starts behind the two chunks that IoBuffer lends to the read-ahead, so the reads do not
    // overwrite it.
    uint8_t* Reference() { return m_buffer.data() + 2 * m_blockSize; }

    Target& m_target;
    int64_t m_blockSize;
    bool m_scratchFile;
    AlignedBuffer m_buffer;
    TActionContext& m_context;
    std::optional<TStampAlias> m_alias;
    bool m_aliasReported = false;
    // Speeds and progress over all patterns of this call.
    ChunkLoop m_loop;
};

}  // namespace

void PatternTest(Target* handle, uint32_t ioUnit, int64_t size, TPatternVariant variant,
                 uint8_t patternByte, TTestResult& result, TActionContext& context,
                 bool scratchFile) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);

    // Each phase shows its own stage.
    PatternRun run(*handle, size, BeginStreaming(context, ioUnit, size, ""), scratchFile, result,
                   context);
    context.view.SetProgress(0);
    // The division comes first, so a remainder smaller than kProgressUnit adds nothing to the
    // maximum.
    context.view.SetProgressMax(size / kProgressUnit * ProgressUnitsPer128K(variant));

    PatternSequence patterns(variant, patternByte);
    while (!patterns.Done() && !context.state.StopRequested && result.Status == trOk) {
        if (variant != TPatternVariant::DelayedVerify)
            run.WritePhase(patterns.Current(), PhaseText(true, patterns));
        // The stop request and the status are tested again because the write phase may have
        // changed them; the pattern is then left unverified.
        if (variant != TPatternVariant::DelayedWrite && !context.state.StopRequested &&
            result.Status == trOk)
            run.VerifyPhase(patterns.Current(), variant == TPatternVariant::DelayedVerify,
                            PhaseText(false, patterns));
        patterns.Next();
    }
    // Set last, so a stop replaces whatever status a phase left.
    if (context.state.StopRequested)
        result.Status = trInterrupted;
}

}  // namespace drovask
