/*
 * Writes a tag of its own into each sector of the target, reads the target back and sorts the
 * sectors into good and bad. CapacityFullTest resets the report, runs the write phase and then the
 * verify phase of one FullTestRun, and logs a summary if the run was neither stopped nor lost its
 * device. Both phases share one nonce, one three-slot buffer and one chunk loop, so they must run
 * in that order on the same object. The verify phase collects the tags it has met in SeenTags,
 * which is how a second address that reaches the same cell is recognised.
 */
#include "engine/capacity_full_test.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/capacity_tag.h"
#include "engine/chunk_loop.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int64_t kSector = kTagSectorSize;
constexpr int kMaxRangeLines = 32;

// Tags fill whole sectors, so the length of a tail is rounded up before it is generated: with
// 512-byte sectors 1000 becomes 1024, and 1024 stays as it is.
int64_t RoundUpToSector(int64_t length) {
    return (length + kSector - 1) / kSector * kSector;
}

// The offsets whose tags were read so far, as merged ranges [from, to).
class SeenTags {
  public:
    bool Contains(int64_t offset) const { return Overlaps(offset, offset + 1); }

    // The held ranges are disjoint and sorted, so only two can matter: the first that starts after
    // from, and the one before it. Ends are exclusive: with [0, 1024) held, [1024, 1536) is free
    // and [512, 1536) overlaps.
    bool Overlaps(int64_t from, int64_t to) const {
        auto next = m_ranges.upper_bound(from);
        if (next != m_ranges.end() && next->first < to)
            return true;
        return next != m_ranges.begin() && std::prev(next)->second > from;
    }

    // The range must not overlap one already held.
    void Add(int64_t from, int64_t to) {
        // Touching neighbours are joined on both sides, which keeps the map small: with [0, 512)
        // and [1024, 1536) held, adding [512, 1024) leaves the single range [0, 1536).
        auto next = m_ranges.lower_bound(from);
        if (next != m_ranges.begin() && std::prev(next)->second == from) {
            from = std::prev(next)->first;
            m_ranges.erase(std::prev(next));
        }
        // Still valid after the erase above, since std::map invalidates only the iterator of the
        // erased element.
        if (next != m_ranges.end() && next->first == to) {
            to = next->second;
            m_ranges.erase(next);
        }
        m_ranges[from] = to;
    }

  private:
    std::map<int64_t, int64_t> m_ranges;
};

// Carries the state of one run from writing to verifying. It keeps references to the target,
// report, result and context, which must outlive it.
class FullTestRun {
  public:
    FullTestRun(Target& target, int64_t size, int64_t chunk, TFullTestReport& report,
                TTestResult& result, TActionContext& context)
        : m_target(target),
          // Two chunks to write from (or read into), one reference, each with room to
          // round a tail up to a whole sector.
          m_stride(RoundUpToSector(chunk)),
          m_buffer(static_cast<std::size_t>(m_stride) * 3),
          m_report(report),
          m_result(result),
          m_context(context),
          m_nonce(NewRunNonce()),
          m_loop(size, chunk, result, context) {}

    void WritePhase() {
        m_context.view.SetLabel(TLabel::Stage, Translate("tstWriting", "Writing"));
        m_context.driveMap.ResetBlocks();
        m_context.view.ProcessMessages();
        // Each chunk is tagged in one of the two slots while the other one is written.
        int slot = 0;
        TWriteSteps steps;
        steps.writeBehind = true;
        // The lambda captures slot by reference, so slot must live until the loop call below
        // returns.
        steps.fill = [&](int64_t offset, int64_t length) {
            uint8_t* data = m_buffer.data() + slot * m_stride;
            FillTagged(data, RoundUpToSector(length), m_nonce, offset);
            slot ^= 1;
            return data;
        };
        m_loop.WritePhase(m_target, steps);
        FlushTarget(m_target, m_result, m_context);
    }

    void VerifyPhase() {
        RunView& view = m_context.view;
        view.SetLabel(TLabel::Stage, Translate("tstVerifying", "Verifying"));
        view.ProcessMessages();
        // The third slot, because the first two belong to the reader and a reference built there
        // would overwrite data just read.
        uint8_t* reference = m_buffer.data() + 2 * m_stride;
        TReadSteps steps;
        steps.check = [this, reference](const TReadChunk& chunk) {
            const int64_t end = chunk.offset + chunk.length;
            // Matching bytes alone do not prove a chunk good. With 1 MiB of real cells behind 2
            // MiB of addresses and 1 MiB chunks, offset 0 ends up holding the tags of the second
            // MiB. Reading it enters those tags in m_seen, so the second chunk matches its own
            // tags and still goes to Judge, which finds it to be the alias.
            if (MatchesTagged(chunk.data, chunk.length, m_nonce, chunk.offset) &&
                !m_seen.Overlaps(chunk.offset, end)) {
                m_seen.Add(chunk.offset, end);
                return TChunkVerdict{Verified, std::nullopt};
            }
            // Generated only for chunks that did not pass above, so good chunks do not pay for it.
            FillTagged(reference, RoundUpToSector(chunk.length), m_nonce, chunk.offset);
            return Judge(chunk, reference);
        };
        steps.failed = [this](const TReadChunk& chunk) {
            const int64_t end = chunk.offset + chunk.length;
            // With no data to judge, the whole chunk counts as bad and none of its tags enter
            // m_seen.
            AddBad(chunk.offset, end);
            return TChunkVerdict{PhysicalError,
                                 ChunkFailure(TFailure::Read, chunk.offset, end, chunk.error)};
        };
        // The reader's two slots lie a chunk apart inside the first 2 x m_stride bytes.
        m_loop.ReadPhase(m_target, m_buffer.data(), steps);
    }

  private:
    // Every sector of the chunk is judged; the log names the first bad one. A sector
    // that holds an intact tag of this run is a real cell, unless a lower address
    // already held that tag: then both addresses reach one cell and this one is the
    // alias. (Written in order, a wrapped cell ends with the tag of its highest alias.)
    TChunkVerdict Judge(const TReadChunk& chunk, const uint8_t* reference) {
        const int64_t end = chunk.offset + chunk.length;
        int64_t firstBad = -1;
        std::string firstFinding;
        int64_t bad = 0;
        for (int64_t at = 0; at < chunk.length; at += kSector) {
            const int64_t length = std::min(kSector, chunk.length - at);
            const int64_t offset = chunk.offset + at;
            TTagCheck check;
            // The comparison with the reference comes first, and only a whole sector that differs
            // has its tag examined. A tail shorter than a sector is matched, recognised as zeros,
            // or left with the default finding.
            if (std::memcmp(chunk.data + at, reference + at, length) == 0)
                check = {TTagFinding::Own, offset};
            else if (length == kSector)
                check = CheckTaggedSector(chunk.data + at, m_nonce, offset);
            else if (std::all_of(chunk.data + at, chunk.data + at + length,
                                 [](uint8_t b) { return b == 0; }))
                check.finding = TTagFinding::Zeros;
            const bool tagged =
                check.finding == TTagFinding::Own || check.finding == TTagFinding::OtherOffset;
            // Noted before the sector is judged, because the one that first shows the wrap may
            // itself count as good: in the 1 MiB example, firstAliasAt is 0 and firstAlias is
            // 1048576.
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
                // Enters the offset the tag names, not the one that was read, so that a later
                // address showing the same tag finds it taken.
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
        // A chunk made up of other offsets' tags, each met for the first time, also ends here as
        // Verified.
        if (bad == 0)
            return {Verified, std::nullopt};
        // The event spans the whole chunk; the fields set below narrow it to the first bad sector
        // and the number of bad ones.
        TRunEvent failure = ChunkFailure(TFailure::Mismatch, chunk.offset, end);
        failure.at = firstBad;
        failure.finding = firstFinding;
        failure.badSectors = bad;
        return {LogicalError, failure};
    }

    // Calls must come in ascending order, since only the last range is tried for merging. A
    // partial sector counts as one: 700 bytes add 2 with 512-byte sectors.
    void AddBad(int64_t from, int64_t to) {
        m_report.badSectors += (to - from + kSector - 1) / kSector;
        if (!m_report.badRanges.empty() && m_report.badRanges.back().to == from)
            m_report.badRanges.back().to = to;
        else
            m_report.badRanges.push_back({from, to});
    }

    Target& m_target;
    // Must stay declared before m_buffer, whose size is computed from it during construction.
    const int64_t m_stride;
    AlignedBuffer m_buffer;
    TFullTestReport& m_report;
    TTestResult& m_result;
    TActionContext& m_context;
    // Both phases need the same value: verifying regenerates the expected tags from it.
    const uint64_t m_nonce;
    ChunkLoop m_loop;  // speeds and progress over both phases
    SeenTags m_seen;
};

void LogSummary(const TFullTestReport& report, TActionContext& context) {
    RunView& view = context.view;
    int lines = 0;
    for (const TByteRange& range : report.badRanges) {
        // The 33rd range ends the list: of 40 ranges, 32 are printed and the closing line says 8
        // more.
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
    // The unset value is -1, because 0 is a valid offset for a tag.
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
    // Cleared before the checks, so a refused call leaves no figures from an earlier run.
    report = TFullTestReport{};
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    ClearResult(result);
    const uint64_t started = context.clock.NowMs();
    const int64_t chunk = BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
    context.view.SetProgress(0);
    // Both phases cover the whole size, hence the factor 2: 1 GiB gives 8192 units of 128 KiB per
    // phase, 16384 in all.
    context.view.SetProgressMax(size / kProgressUnit * 2);
    report.size = size;

    FullTestRun run(*handle, size, chunk, report, result, context);
    run.WritePhase();
    if (!context.state.StopRequested)
        run.VerifyPhase();
    report.elapsedMs = context.clock.NowMs() - started;
    // A device that went away measured nothing: its failure is the result.
    if (result.Status == trDeviceGone)
        return;
    // Tested after the lost device, so that trInterrupted does not replace that status. The report
    // stays incomplete with goodSize 0, but keeps the bad ranges found so far.
    if (context.state.StopRequested) {
        result.Status = trInterrupted;
        return;
    }
    report.complete = true;
    // Good sectors beyond the first bad range do not count, since only an unbroken run from the
    // start is usable capacity.
    report.goodSize = report.badRanges.empty() ? size : report.badRanges.front().from;
    LogSummary(report, context);
}

}  // namespace drovask
