#include "engine/capacity_full_test.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/capacity_tag.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/read_ahead.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/stream_steps.h"
#include "engine/translate.h"
#include "engine/write_behind.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"

namespace drovask {

namespace {

constexpr int64_t kSector = kTagSectorSize;
constexpr int kMaxRangeLines = 32;

int64_t RoundUpToSector(int64_t length) {
    return (length + kSector - 1) / kSector * kSector;
}

// The offsets whose tags were read so far, as merged ranges [from, to).
class SeenTags {
  public:
    bool Contains(int64_t offset) const { return Overlaps(offset, offset + 1); }

    bool Overlaps(int64_t from, int64_t to) const {
        auto next = m_ranges.upper_bound(from);
        if (next != m_ranges.end() && next->first < to)
            return true;
        return next != m_ranges.begin() && std::prev(next)->second > from;
    }

    // The range must not overlap one already held.
    void Add(int64_t from, int64_t to) {
        auto next = m_ranges.lower_bound(from);
        if (next != m_ranges.begin() && std::prev(next)->second == from) {
            from = std::prev(next)->first;
            m_ranges.erase(std::prev(next));
        }
        if (next != m_ranges.end() && next->first == to) {
            to = next->second;
            m_ranges.erase(next);
        }
        m_ranges[from] = to;
    }

  private:
    std::map<int64_t, int64_t> m_ranges;
};

class FullTestRun {
  public:
    FullTestRun(Target& target, int64_t size, int64_t chunk, TFullTestReport& report,
                TTestResult& result, TActionContext& context)
        : m_target(target),
          m_size(size),
          m_chunk(chunk),
          // Two chunks to write from (or read into), one reference, each with room to
          // round a tail up to a whole sector.
          m_stride(RoundUpToSector(chunk)),
          m_buffer(static_cast<std::size_t>(m_stride) * 3),
          m_report(report),
          m_result(result),
          m_context(context),
          m_nonce(NewRunNonce()) {}

    void WritePhase() {
        m_context.view.SetLabel(TLabel::Stage, Translate("tstWriting", "Writing"));
        m_context.driveMap.ResetBlocks();
        m_context.view.ProcessMessages();
        WriteBehind writer(m_target, m_context.clock);
        int64_t position = 0;
        int slot = 0;
        do {
            const int64_t length = std::min(m_size - position, m_chunk);
            uint8_t* data = m_buffer.data() + slot * m_stride;
            FillTagged(data, RoundUpToSector(length), m_nonce, position);
            ChunkWritten(writer.Submit(data, position, length));
            slot ^= 1;
            position += length;
            m_context.view.SetProgress(position / kProgressUnit);
            m_context.view.ProcessMessages();
        } while (position < m_size && !m_context.state.StopRequested);
        ChunkWritten(writer.Finish());
        FlushTarget(m_target, m_result, m_context);
        m_progressOffset = position / kProgressUnit;
    }

    void VerifyPhase() {
        RunView& view = m_context.view;
        view.SetLabel(TLabel::Stage, Translate("tstVerifying", "Verifying"));
        view.ProcessMessages();
        uint8_t* reference = m_buffer.data() + 2 * m_stride;
        // The reader's two slots lie m_chunk apart inside the first 2 x m_stride bytes.
        ReadAhead reader(m_target, m_size, m_chunk, m_buffer.data(), m_context.clock);
        int64_t position = 0;
        do {
            const TReadChunk chunk = reader.Next();
            position += chunk.length;
            if (chunk.got == chunk.length) {
                m_context.state.ReadSpeed = m_readSpeed.Add(chunk.got, chunk.elapsedUs);
                FillTagged(reference, RoundUpToSector(chunk.length), m_nonce, chunk.offset);
                if (std::memcmp(chunk.data, reference, chunk.length) == 0 &&
                    !m_seen.Overlaps(chunk.offset, position)) {
                    m_seen.Add(chunk.offset, position);
                    m_context.driveMap.BlockAt(position).SetColor(Verified);
                } else {
                    Judge(chunk, reference, position);
                }
            } else {
                m_context.driveMap.BlockAt(position).SetColor(PhysicalError);
                AddBad(chunk.offset, position);
                CountChunkError(m_result, m_context, ReadRangeText(chunk.offset, position));
            }
            view.SetProgress(m_progressOffset + position / kProgressUnit);
            view.ProcessMessages();
        } while (position < m_size && !m_context.state.StopRequested);
    }

  private:
    void ChunkWritten(const TWriteChunk& chunk) {
        if (!chunk.valid)
            return;
        const int64_t end = chunk.offset + chunk.length;
        if (chunk.written == chunk.length) {
            m_context.state.WriteSpeed = m_writeSpeed.Add(chunk.written, chunk.elapsedUs);
            m_context.driveMap.BlockAt(end).SetColor(Written);
        } else {
            m_context.driveMap.BlockAt(end).SetColor(PhysicalError);
            CountChunkError(m_result, m_context, WriteRangeText(chunk.offset, end));
        }
    }

    // Every sector of the chunk is judged; the log names the first bad one. A sector
    // that holds an intact tag of this run is a real cell, unless a lower address
    // already held that tag: then both addresses reach one cell and this one is the
    // alias. (Written in order, a wrapped cell ends with the tag of its highest alias.)
    void Judge(const TReadChunk& chunk, const uint8_t* reference, int64_t end) {
        int64_t firstBad = -1;
        std::string firstFinding;
        int64_t bad = 0;
        for (int64_t at = 0; at < chunk.length; at += kSector) {
            const int64_t length = std::min(kSector, chunk.length - at);
            const int64_t offset = chunk.offset + at;
            TTagCheck check;
            if (std::memcmp(chunk.data + at, reference + at, length) == 0)
                check = {TTagFinding::Own, offset};
            else if (length == kSector)
                check = CheckTaggedSector(chunk.data + at, m_nonce, offset);
            else if (std::all_of(chunk.data + at, chunk.data + at + length,
                                 [](uint8_t b) { return b == 0; }))
                check.finding = TTagFinding::Zeros;
            const bool tagged =
                check.finding == TTagFinding::Own || check.finding == TTagFinding::OtherOffset;
            if (check.finding == TTagFinding::OtherOffset && m_report.firstAlias < 0) {
                m_report.firstAlias = check.offset;
                m_report.firstAliasAt = offset;
            }
            std::string finding;
            if (!tagged) {
                finding = TagFindingText(check);
            } else if (m_seen.Contains(check.offset)) {
                finding = SafeFormat(Translate("tstCapFoundCopy",
                                               "the tag of offset %.8xh, which a lower "
                                               "address holds too"),
                                     {check.offset});
            } else {
                m_seen.Add(check.offset, check.offset + kSector);
                continue;
            }
            if (firstBad < 0) {
                firstBad = offset;
                firstFinding = finding;
            }
            AddBad(offset, offset + length);
            ++bad;
        }
        if (bad == 0) {
            m_context.driveMap.BlockAt(end).SetColor(Verified);
            return;
        }
        m_context.driveMap.BlockAt(end).SetColor(LogicalError);
        CountChunkError(m_result, m_context,
                        SafeFormat(Translate("tstCapSectorError",
                                             "Error at address %.8xh: found %s (%d bad sectors in "
                                             "[%.8xh..%.8xh])."),
                                   {firstBad, firstFinding, bad, chunk.offset, end}));
    }

    void AddBad(int64_t from, int64_t to) {
        m_report.badSectors += (to - from + kSector - 1) / kSector;
        if (!m_report.badRanges.empty() && m_report.badRanges.back().to == from)
            m_report.badRanges.back().to = to;
        else
            m_report.badRanges.push_back({from, to});
    }

    Target& m_target;
    const int64_t m_size;
    const int64_t m_chunk;
    const int64_t m_stride;
    AlignedBuffer m_buffer;
    TFullTestReport& m_report;
    TTestResult& m_result;
    TActionContext& m_context;
    const uint64_t m_nonce;
    TransferSpeed m_writeSpeed, m_readSpeed;
    int64_t m_progressOffset = 0;
    SeenTags m_seen;
};

void LogSummary(const TFullTestReport& report, TActionContext& context) {
    RunView& view = context.view;
    int lines = 0;
    for (const TByteRange& range : report.badRanges) {
        if (++lines > kMaxRangeLines) {
            view.AppendLog(
                SafeFormat(Translate("tstCapMoreRanges", "... and %d more bad ranges."),
                           {static_cast<int64_t>(report.badRanges.size()) - kMaxRangeLines}),
                kLogRed);
            break;
        }
        view.AppendLog(SafeFormat(Translate("tstCapBadRange", "Bad sectors at [%.8xh..%.8xh]."),
                                  {range.from, range.to}),
                       kLogRed);
    }
    if (report.firstAlias >= 0)
        view.AppendLog(SafeFormat(Translate("tstCapAliased",
                                            "Offset %.8xh holds the block written at %.8xh: "
                                            "the addresses wrap."),
                                  {report.firstAliasAt, report.firstAlias}),
                       kLogRed);
    view.AppendLog(
        SafeFormat(Translate("tstCapFullResult",
                             "Capacity: %d bytes (%d MB) good from the start of %d bytes (%d MB); "
                             "%d bad sectors."),
                   {report.goodSize, report.goodSize / 1048576, report.size, report.size / 1048576,
                    report.badSectors}),
        report.badSectors > 0 ? kLogRed : kLogBlack);
}

}  // namespace

void CapacityFullTest(Target* handle, uint32_t ioUnit, int64_t size, TFullTestReport& report,
                      TTestResult& result, TActionContext& context) {
    report = TFullTestReport{};
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);
    const uint64_t started = context.clock.NowMs();
    const int64_t chunk = BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
    context.view.SetProgress(0);
    context.view.SetProgressMax(size / kProgressUnit * 2);
    report.size = size;

    FullTestRun run(*handle, size, chunk, report, result, context);
    run.WritePhase();
    if (!context.state.StopRequested)
        run.VerifyPhase();
    report.elapsedMs = context.clock.NowMs() - started;
    if (context.state.StopRequested) {
        result.Status = trInterrupted;
        return;
    }
    report.complete = true;
    report.goodSize = report.badRanges.empty() ? size : report.badRanges.front().from;
    LogSummary(report, context);
}

}  // namespace drovask
