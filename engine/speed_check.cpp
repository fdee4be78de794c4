#include "engine/speed_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/speed_text.h"
#include "engine/stream_steps.h"
#include "engine/undo_journal.h"
#include "engine/undo_journal_file.h"
#include "engine/written_data.h"
#include "platform/aligned_buffer.h"
#include "platform/queued_io.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kRandomBlock = 4096;
constexpr int64_t kSector = 512;
constexpr std::size_t kComparedPerSector = 16;
constexpr int64_t kSmallTransfer = kMiB;
constexpr int64_t kLargeTransfer = 4 * kMiB;
// What is read back of each earlier region after a later one was written.
constexpr int64_t kMarkBytes = 4096;

// No time (a transfer that failed or was stopped) is no figure.
double MBps(int64_t bytes, uint64_t microseconds) {
    if (microseconds == 0)
        return 0.0;
    return static_cast<double>(bytes) / static_cast<double>(kMiB) /
           (static_cast<double>(microseconds) / 1e6);
}

class RandomOffsets {
  public:
    // Aligned blocks inside [start, start + bytes) of each area.
    RandomOffsets(std::vector<int64_t> starts, int64_t bytes, uint64_t seed)
        : m_starts(std::move(starts)), m_blocks(bytes / kRandomBlock), m_state(seed | 1) {}

    int64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        const uint64_t pick = m_state % (m_starts.size() * static_cast<uint64_t>(m_blocks));
        return m_starts[pick / static_cast<uint64_t>(m_blocks)] +
               static_cast<int64_t>(pick % static_cast<uint64_t>(m_blocks)) * kRandomBlock;
    }

  private:
    std::vector<int64_t> m_starts;
    int64_t m_blocks;
    uint64_t m_state;
};

class SpeedCheckRun {
  public:
    SpeedCheckRun(Target& target, int64_t size, const TSpeedCheckSettings& settings,
                  TSpeedCheckReport& report, TTestResult& result, TActionContext& context)
        : m_target(target),
          m_size(size),
          m_settings(settings),
          m_report(report),
          m_result(result),
          m_context(context),
          m_data(kLargeTransfer),
          m_readBack(kLargeTransfer),
          m_otherReadBack(kLargeTransfer) {
        const uint64_t seed = context.clock.NowUs();
        FillRandomBlock(m_data.data(), m_data.size(), seed);
        std::memcpy(&m_stampBase, m_data.data(), sizeof m_stampBase);
        // Without it in the journal, a later run puts back all it records, as it did before.
        if (settings.keepData && settings.journal)
            static_cast<void>(settings.journal->NameWrittenData(
                {TWrittenData::TKind::RandomBlock, seed, static_cast<int64_t>(m_data.size())}));
        // The read buffer's pages are had now, not in the first region's timed reading.
        std::memset(m_readBack.data(), 0, m_readBack.size());
        std::memset(m_otherReadBack.data(), 0, m_otherReadBack.size());
    }

    void Run() {
        const std::vector<int64_t>& regions = m_report.regions;
        const int64_t bytes = m_report.regionBytes;
        m_context.view.SetProgressMax(static_cast<int64_t>(regions.size()) * 4 + 4);
        std::vector<TRegionSpeeds> measured;
        for (std::size_t i = 0; i < regions.size() && Going(); ++i) {
            m_context.view.SetLabel(
                TLabel::Stage,
                SafeFormat(
                    Translate("tstSpeedStageRegion", "Sequential transfers, region %d of %d"),
                    {static_cast<int64_t>(i + 1), static_cast<int64_t>(regions.size())}));
            std::optional<TRegionSpeeds> speeds = Region(regions[i], bytes);
            if (!speeds)
                break;
            measured.push_back(*speeds);
            LogRegion(i, regions[i], *speeds);
        }
        if (!Going() || measured.size() != regions.size())
            return;
        m_report.small = Figures(measured, false, kSmallTransfer);
        m_report.large = Figures(measured, true, kLargeTransfer);
        RandomPhases();
        m_report.complete = Going() && m_result.Status == trOk;
    }

  private:
    struct TRegionSpeeds {
        double write[2] = {0, 0};  // 1 MiB, 4 MiB
        double read[2] = {0, 0};
        uint64_t writeUs[2] = {0, 0};
        uint64_t readUs[2] = {0, 0};
    };

    bool Going() const { return !m_context.state.StopRequested && m_result.Status == trOk; }

    void Step() {
        m_context.view.SetProgress(++m_progress);
        m_context.view.ProcessMessages();
    }

    // A failed transfer ends the check (the data is put back after it); a stop signal's
    // ends it as a stop, a device that went away as the run's end.
    void Failed(TProbeStep step, TFailure failure, int64_t from, int64_t to, int error) {
        switch (ClassifyError(m_target, error)) {
            case TTransferOutcome::Stop:
                m_context.state.StopRequested = true;
                return;
            case TTransferOutcome::DeviceGone:
                Report(DeviceGoneFailure(failure, from, to, error, m_target), m_result, m_context);
                return;
            default:
                Report(ProbeFailure(step, failure, from, to, error), m_result, m_context);
        }
    }

    bool Transfer(bool write, int64_t offset, int64_t length, uint8_t* buffer,
                  TProbeStep step = TProbeStep::Probe) {
        const TTransfer moved =
            write ? m_io->WriteAt(offset, buffer, length) : m_io->ReadAt(offset, buffer, length);
        if (moved.count == length && moved.error == 0)
            return true;
        Failed(step, write ? TFailure::Write : TFailure::Read, offset, offset + length,
               moved.error != 0 ? moved.error : EIO);
        return false;
    }

    // [offset, offset + bytes) in transfers of transfer bytes, timed with the flush after
    // writing; 0 when it failed or was stopped.
    uint64_t Stream(bool write, int64_t offset, int64_t bytes, int64_t transfer) {
        m_context.state.Speeds.Begin(m_size, m_context.driveMap.UnitsPerBlock());
        const uint64_t started = m_context.clock.NowUs();
        uint64_t compareUs = 0;
        for (int64_t at = offset; at < offset + bytes; at += transfer) {
            const int64_t length = std::min(transfer, offset + bytes - at);
            if (write)
                Stamp(at);
            const uint64_t transferStarted = m_context.clock.NowUs();
            if (!write)
                m_readingOther = !m_readingOther;
            if (!Transfer(write, at, length, write ? m_data.data() : StreamReadBuffer()))
                return 0;
            const uint64_t transferred = m_context.clock.NowUs();
            // The regions on the speed graph, as the streaming actions show the target.
            m_context.state.Speeds.Add(write ? TSpeedDirection::Write : TSpeedDirection::Read, at,
                                       length, transferred - transferStarted);
            // A device that loses what it was given is no fast device: what was read must be
            // what was written. The comparison is left out of the region's time.
            if (!write) {
                const bool same = SameAsWritten(at, length);
                compareUs += m_context.clock.NowUs() - transferred;
                if (!same)
                    return 0;
            }
            m_context.driveMap.BlockAt(at + length).SetColor(write ? Written : Read);
            m_context.view.ProcessMessages();
            if (m_context.state.StopRequested)
                return 0;
        }
        if (write) {
            if (const int error = m_io->Flush().error; error != 0) {
                Failed(TProbeStep::Probe, TFailure::Flush, offset, offset + bytes, error);
                return 0;
            }
        }
        return std::max<uint64_t>(m_context.clock.NowUs() - started - compareUs, 1);
    }

    static_assert(kStampBytes == sizeof(uint64_t));
    // The sequential reads take turns between two buffers. The comparison brings part of a
    // buffer into this processor's cache, and the device's copy into the same buffer right
    // after would have to take those lines back first (a fast device's 1 MiB reads lost about
    // a tenth); by a buffer's next turn, comparing the other one has pushed them out.
    uint8_t* StreamReadBuffer() {
        return m_readingOther ? m_otherReadBack.data() : m_readBack.data();
    }

    // Every transfer begins with where it is written (its offset mixed into the block's first
    // 8 bytes): a device that keeps two addresses in one place gives back the other
    // address's stamp, also where the same block was written at both.
    void Stamp(int64_t at) {
        const uint64_t stamp = m_stampBase ^ static_cast<uint64_t>(at);
        std::memcpy(m_data.data(), &stamp, sizeof stamp);
    }

    // Whether the read transfer at [at, at + length) gave back the data written there; a
    // difference is the check's error, named at its first byte. The first bytes of every
    // sector are compared: a sector the device did not keep, or keeps somewhere else, is
    // found there (the data is random). Comparing every byte would pull the whole read
    // buffer into the processor's cache, and the device's next copy into that buffer then
    // costs a fast device up to a third of its read speed.
    bool SameAsWritten(int64_t at, int64_t length) {
        Stamp(at);
        const auto size = static_cast<std::size_t>(length);
        const uint8_t* read = StreamReadBuffer();
        const uint8_t* written = m_data.data();
        bool same = true;
        for (std::size_t sector = 0; sector < size && same;
             sector += static_cast<std::size_t>(kSector)) {
            const std::size_t compared = std::min(kComparedPerSector, size - sector);
            same = std::memcmp(read + sector, written + sector, compared) == 0;
        }
        if (same)
            return true;
        std::size_t first = 0;
        while (first < size && read[first] == written[first])
            ++first;
        Report(MismatchAt(at, at + length, at + static_cast<int64_t>(first), written[first],
                          read[first]),
               m_result, m_context);
        return false;
    }

    // Keeps what [from, from + length) holds in the journal before anything is written
    // there; false (nothing written) when it cannot be read.
    bool Keep(UndoJournalTarget& journal, int64_t from, int64_t length) {
        TTransfer kept = journal.Keep(from, length);
        // The record goes onto the journal's medium now, before the timing starts: the
        // first write would wait for it inside the region's time otherwise.
        if (kept.error == 0 && kept.count == length && m_settings.journal)
            kept.error = m_settings.journal->Sync();
        if (kept.error == 0 && kept.count == length)
            return true;
        Failed(TProbeStep::Backup, TFailure::Read, from, from + length,
               kept.error != 0 ? kept.error : EIO);
        return false;
    }

    // Writes back what the journal kept inside within, whatever stopped the check (a second
    // try for what a stop signal interrupted); each range that could not be put back is
    // logged. True when everything inside within is back.
    bool PutBack(UndoJournalTarget& journal, const TByteRange& within) {
        TByteRangeSet lost = journal.WriteBack(within);
        if (journal.StopCame())
            m_context.state.StopRequested = true;  // the check ends once its data is back
        if (!lost.Empty())
            lost = SectorBySector(journal, lost);
        const int flushError = m_target.Flush().error;
        if (flushError != 0 && lost.Empty())
            lost = journal.Kept();
        bool allBack = true;
        for (const TByteRange& range : lost.Ranges()) {
            if (!TByteRange(within).Touches(range.from, range.Length()))
                continue;
            allBack = false;
            m_report.unrestored.push_back(range);
            Report(ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to,
                                flushError != 0 ? flushError : EIO),
                   m_result, m_context);
        }
        return allBack;
    }

    // What the journal could not write back whole, again sector by sector from its records
    // (a stop signal's interruption, or one bad sector in a region): the sectors that still
    // cannot be written.
    TByteRangeSet SectorBySector(const UndoJournalTarget& journal, const TByteRangeSet& lost) {
        TByteRangeSet still;
        for (const TUndoRecord& record : journal.Records()) {
            for (const TByteRange& range : lost.Ranges()) {
                const int64_t from = std::max(range.from, record.offset);
                const int64_t to = std::min(range.to, record.Range().to);
                for (int64_t at = from; at < to; at += kSector) {
                    const int64_t length = std::min(kSector, to - at);
                    const TTransfer moved =
                        m_target.WriteAt(at, record.bytes.data() + (at - record.offset), length);
                    if (moved.error != 0 || moved.count != length)
                        still.Add({at, at + length});
                }
            }
        }
        return still;
    }

    // The transfers go through the journal while it is in scope.
    class Journaled {
      public:
        Journaled(SpeedCheckRun& run, bool keep) : m_run(run) {
            if (!keep)
                return;
            m_journal.emplace(run.m_target, run.m_settings.journal);
            run.m_io = &*m_journal;
        }
        ~Journaled() { m_run.m_io = &m_run.m_target; }
        UndoJournalTarget* Journal() { return m_journal ? &*m_journal : nullptr; }

      private:
        SpeedCheckRun& m_run;
        std::optional<UndoJournalTarget> m_journal;
    };

    std::optional<TRegionSpeeds> Region(int64_t offset, int64_t bytes) {
        // One region's record at a time, in memory and in the journal file.
        Journaled journaled(*this, m_settings.keepData);
        UndoJournalTarget* journal = journaled.Journal();
        if (journal && !Keep(*journal, offset, bytes))
            return std::nullopt;
        TRegionSpeeds speeds;
        bool whole = true;
        for (int size = 0; size < 2 && whole; ++size) {
            const int64_t transfer = size == 0 ? kSmallTransfer : kLargeTransfer;
            speeds.writeUs[size] = Stream(true, offset, bytes, transfer);
            Step();
            speeds.readUs[size] = speeds.writeUs[size] ? Stream(false, offset, bytes, transfer) : 0;
            Step();
            whole = speeds.writeUs[size] && speeds.readUs[size];
            speeds.write[size] = MBps(bytes, speeds.writeUs[size]);
            speeds.read[size] = MBps(bytes, speeds.readUs[size]);
            m_context.state.WriteSpeed = speeds.write[size];
            m_context.state.ReadSpeed = speeds.read[size];
        }
        // The earlier regions are read again while this one's data is on the device: on a
        // device that wraps, this region may have landed on one of them.
        bool unchanged = whole && m_result.Status == trOk && EarlierRegionsUnchanged(offset, bytes);
        std::vector<TMark> marks;
        if (unchanged)
            marks = MarksOf(journal, offset, bytes);
        // A region that is back leaves the file (unless an earlier one could not be put
        // back): a record kept there would, after a kill in a later region, put this
        // region's old data back over what was written since.
        if (journal && PutBack(*journal, {offset, offset + bytes}) && m_settings.journal &&
            m_report.unrestored.empty())
            m_settings.journal->Forget();
        if (!unchanged || m_result.Status != trOk)
            return std::nullopt;
        m_marks.insert(m_marks.end(), marks.begin(), marks.end());
        return speeds;
    }

    // A place in a region that is done, and what it must hold from then on: the check's
    // data, or with the data kept, what the region held before the check.
    struct TMark {
        int64_t at = 0;
        std::vector<uint8_t> expected;  // kMarkBytes
    };

    // The start of each of the region's 4 MiB transfers (each stamped with its offset), as
    // it is when the region is done.
    std::vector<TMark> MarksOf(const UndoJournalTarget* journal, int64_t offset, int64_t bytes) {
        std::vector<TMark> marks;
        for (int64_t at = offset; at < offset + bytes; at += kLargeTransfer) {
            TMark mark{at, std::vector<uint8_t>(static_cast<std::size_t>(kMarkBytes))};
            if (!journal) {
                Stamp(at);
                std::memcpy(mark.expected.data(), m_data.data(), mark.expected.size());
            } else if (!KeptBytes(*journal, at, mark.expected)) {
                continue;
            }
            marks.push_back(std::move(mark));
        }
        return marks;
    }

    static bool KeptBytes(const UndoJournalTarget& journal, int64_t at,
                          std::vector<uint8_t>& bytes) {
        for (const TUndoRecord& record : journal.Records())
            if (record.Range().Contains({at, at + static_cast<int64_t>(bytes.size())})) {
                const auto from = record.bytes.begin() + (at - record.offset);
                std::copy(from, from + static_cast<std::ptrdiff_t>(bytes.size()), bytes.begin());
                return true;
            }
        return false;
    }

    // Whether every earlier region still holds what it held when it was done, now that
    // [offset, offset + bytes) was written; a change is the check's error, named at its
    // first byte together with the write that made it.
    bool EarlierRegionsUnchanged(int64_t offset, int64_t bytes) {
        for (const TMark& mark : m_marks) {
            uint8_t* read = m_readBack.data();
            if (!Transfer(false, mark.at, kMarkBytes, read))
                return false;
            const uint8_t* expected = mark.expected.data();
            if (std::memcmp(read, expected, mark.expected.size()) == 0)
                continue;
            std::size_t first = 0;
            while (read[first] == expected[first])
                ++first;
            TRunEvent changed =
                MismatchAt(mark.at, mark.at + kMarkBytes, mark.at + static_cast<int64_t>(first),
                           expected[first], read[first]);
            changed.changedByFrom = offset;
            changed.changedByTo = offset + bytes;
            Report(changed, m_result, m_context);
            return false;
        }
        return true;
    }

    void LogRegion(std::size_t index, int64_t offset, const TRegionSpeeds& speeds) {
        m_context.view.AppendLog(
            SafeFormat(
                Translate("tstSpeedRegion",
                          "Region %d at %s: writing %s and %s, reading %s and %s "
                          "(1 MiB and 4 MiB transfers)."),
                {static_cast<int64_t>(index + 1), PositionText(offset), SpeedText(speeds.write[0]),
                 SpeedText(speeds.write[1]), SpeedText(speeds.read[0]), SpeedText(speeds.read[1])}),
            kLogBlack);
    }

    TTransferFigures Figures(const std::vector<TRegionSpeeds>& measured, bool large,
                             int64_t transfer) const {
        TTransferFigures figures;
        figures.transferBytes = transfer;
        const int size = large ? 1 : 0;
        uint64_t writeUs = 0, readUs = 0;
        for (std::size_t i = 0; i < measured.size(); ++i) {
            const TRegionSpeeds& region = measured[i];
            if (figures.write.slowestAt < 0 || region.write[size] < figures.write.sustainedMBps) {
                figures.write.sustainedMBps = region.write[size];
                figures.write.slowestAt = m_report.regions[i];
            }
            if (figures.read.slowestAt < 0 || region.read[size] < figures.read.sustainedMBps) {
                figures.read.sustainedMBps = region.read[size];
                figures.read.slowestAt = m_report.regions[i];
            }
            writeUs += region.writeUs[size];
            readUs += region.readUs[size];
        }
        const int64_t all = m_report.regionBytes * static_cast<int64_t>(measured.size());
        figures.write.averageMBps = MBps(all, writeUs);
        figures.read.averageMBps = MBps(all, readUs);
        return figures;
    }

    // Blocks of 4 KiB at random for the phase's time, one at a time; the transfers per
    // second, or -1 when it failed or was stopped.
    double OneByOne(bool write, RandomOffsets& offsets) {
        const uint64_t duration = m_settings.randomPhaseMs * 1000;
        const uint64_t started = m_context.clock.NowUs();
        int64_t done = 0;
        uint64_t now = started;
        while (now - started < duration) {
            const int64_t offset = offsets.Next();
            if (!Transfer(write, offset, kRandomBlock, write ? m_data.data() : m_readBack.data()))
                return -1;
            ++done;
            now = m_context.clock.NowUs();
            if ((done & 63) == 0) {
                m_context.view.ProcessMessages();
                if (m_context.state.StopRequested)
                    return -1;
            }
        }
        return static_cast<double>(done) / (static_cast<double>(now - started) / 1e6);
    }

    double Queued(QueuedIo& queue, bool write, RandomOffsets& offsets) {
        const unsigned depth = m_settings.queueDepth;
        AlignedBuffer buffers(static_cast<std::size_t>(depth) * kRandomBlock);
        for (unsigned i = 0; i < depth; ++i)
            std::memcpy(buffers.data() + static_cast<int64_t>(i) * kRandomBlock,
                        m_data.data() + static_cast<int64_t>(i) * kRandomBlock, kRandomBlock);
        const TQueuedRun run = queue.Run(
            write, kRandomBlock, m_settings.randomPhaseMs * 1000, buffers.data(),
            [&offsets] { return offsets.Next(); }, m_context.state.StopRequested);
        if (run.error != 0) {
            const std::string line = SafeFormat(
                Translate("tstSpeedQueueFailed", "Random %s at queue depth %d failed: %s"),
                {write ? Translate("tstSpeedWriting", "writing")
                       : Translate("tstSpeedReading", "reading"),
                 static_cast<int64_t>(depth), SystemErrorText(run.error)});
            m_context.view.AppendLog(line, kLogRed);
            m_result.Status = write ? trWriteError : trReadError;
            m_result.Message = line;
            return -1;
        }
        if (run.stopped)
            return -1;
        return static_cast<double>(run.done) /
               (static_cast<double>(std::max<uint64_t>(run.elapsedUs, 1)) / 1e6);
    }

    void RandomPhases() {
        const std::vector<int64_t>& regions = m_report.regions;
        const int64_t writeBytes = std::min(m_report.regionBytes, m_settings.randomWriteBytes);
        RandomOffsets reads(regions, m_report.regionBytes, m_context.clock.NowUs());
        RandomOffsets writes(regions, writeBytes, m_context.clock.NowUs() + 1);
        m_report.single.queueDepth = 1;
        m_report.queued.queueDepth = m_settings.queueDepth;

        Journaled journaled(*this, m_settings.keepData);
        UndoJournalTarget* journal = journaled.Journal();
        if (journal)
            for (const int64_t start : regions)
                if (!Keep(*journal, start, writeBytes)) {
                    PutBack(*journal, {0, m_size});
                    return;
                }
        int queueError = 0;
        std::unique_ptr<QueuedIo> queue;
        if (!m_target.Path().empty())
            queue = QueuedIo::Open(m_target.Path(), true, m_settings.queueDepth, queueError);
        else
            queueError = ENOTSUP;
        if (!queue)
            m_report.queuedProblem = SystemErrorText(queueError);

        Stage(Translate("tstSpeedStageRandomRead", "Random reading, queue depth %d"), 1);
        m_report.single.readIops = OneByOne(false, reads);
        Step();
        if (Going()) {
            Stage(Translate("tstSpeedStageRandomWrite", "Random writing, queue depth %d"), 1);
            m_report.single.writeIops = OneByOne(true, writes);
            Step();
        }
        if (queue && Going()) {
            Stage(Translate("tstSpeedStageRandomRead", "Random reading, queue depth %d"),
                  m_settings.queueDepth);
            m_report.queued.readIops = Queued(*queue, false, reads);
            Step();
        }
        if (queue && Going()) {
            Stage(Translate("tstSpeedStageRandomWrite", "Random writing, queue depth %d"),
                  m_settings.queueDepth);
            m_report.queued.writeIops = Queued(*queue, true, writes);
            Step();
        }
        queue.reset();
        if (journal)
            PutBack(*journal, {0, m_size});
        else if (const int error = m_target.Flush().error; error != 0)
            Failed(TProbeStep::Probe, TFailure::Flush, 0, m_size, error);
    }

    void Stage(const std::string& format, unsigned depth) {
        m_context.view.SetLabel(TLabel::Stage, SafeFormat(format, {static_cast<int64_t>(depth)}));
    }

    Target& m_target;
    Target* m_io = &m_target;  // the target, or the journal over it that keeps the data
    int64_t m_size;
    const TSpeedCheckSettings& m_settings;
    TSpeedCheckReport& m_report;
    TTestResult& m_result;
    TActionContext& m_context;
    AlignedBuffer m_data;
    AlignedBuffer m_readBack;
    AlignedBuffer m_otherReadBack;
    bool m_readingOther = false;
    uint64_t m_stampBase = 0;    // the block's first 8 bytes, before any stamp
    std::vector<TMark> m_marks;  // of the regions done
    int64_t m_progress = 0;
};

}  // namespace

std::vector<int64_t> SpeedRegions(const TSpeedCheckSettings& settings, int64_t size,
                                  int64_t& regionBytes) {
    // Whole 1 MiB steps, so that every transfer starts on a boundary any device aligns to.
    const int64_t share = std::min(settings.regionMaxBytes, size / 100) / kMiB * kMiB;
    regionBytes = std::max(share, settings.regionMinBytes);
    const int64_t count =
        std::min<int64_t>(settings.regionCount, regionBytes > 0 ? size / regionBytes : 0);
    std::vector<int64_t> starts;
    if (count <= 0)
        return starts;
    const int64_t stride = count == 1 ? 0 : (size - regionBytes) / (count - 1) / kMiB * kMiB;
    for (int64_t i = 0; i < count; ++i)
        starts.push_back(i * stride);
    return starts;
}

void SpeedCheck(Target* handle, int64_t size, uint32_t ioUnit, const TSpeedCheckSettings& settings,
                TSpeedCheckReport& report, TTestResult& result, TActionContext& context) {
    ClearResult(result);
    report = TSpeedCheckReport{};
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    report.regions = SpeedRegions(settings, size, report.regionBytes);
    if (report.regions.empty()) {
        result.Status = trReadError;
        result.Message = SafeFormat(Translate("tstSpeedTooSmall",
                                              "The target holds %d bytes, less than the %d "
                                              "bytes of one region of the speed check."),
                                    {size, report.regionBytes});
        return;
    }
    BeginStreaming(context, ioUnit, size, "");
    SpeedCheckRun run(*handle, size, settings, report, result, context);
    run.Run();
    // The run's average speeds are the check's own; one that did not measure every figure
    // has none, rather than the last region's.
    context.state.WriteSpeed = report.complete ? report.large.write.averageMBps : 0.0;
    context.state.ReadSpeed = report.complete ? report.large.read.averageMBps : 0.0;
    if (context.state.StopRequested && result.Status == trOk)
        result.Status = trInterrupted;
}

}  // namespace drovask
