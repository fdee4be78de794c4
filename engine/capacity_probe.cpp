#include "engine/capacity_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/capacity_tag.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "engine/undo_journal.h"
#include "engine/wrap_scan.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

std::string CapacityKindName(TCapacityKind kind) {
    switch (kind) {
        case ckGood:
            return Translate("tstCapKindGood", "good");
        case ckLimbo:
            return Translate("tstCapKindLimbo", "limbo (writes past the real capacity are lost)");
        case ckWraparound:
            return Translate("tstCapKindWrap",
                             "wraparound (writes past the real capacity wrap onto the start)");
        case ckChain:
            return Translate("tstCapKindChain", "chain (addresses wrap above the real capacity)");
        case ckDamaged:
            break;
    }
    return Translate("tstCapKindDamaged", "damaged (the first sector does not keep its data)");
}

namespace {

// The most sectors one search holds: each round leaves at most a (k - 1)th of its span,
// plus one, in doubt, and the last takes every sector of a span up to together.
int64_t SearchSectorsBound(int sectorsPerRound, int64_t together, int64_t size) {
    const int64_t k = std::max(sectorsPerRound, 3);
    const int64_t last = std::max(k, together);
    int64_t sectors = 0;
    for (int64_t span = size / kTagSectorSize; span > last; span = span / (k - 1) + 1)
        sectors += k;
    return sectors + last;
}

}  // namespace

int64_t CapacitySectorsTogether(const TCapacitySettings& settings, int64_t size) {
    // A 32nd of the region: as many sectors written and read in one transfer cost
    // about what one more round of single sectors would.
    return std::clamp<int64_t>(std::min(settings.cacheFlushBytes, size) / 32 / kTagSectorSize, 1,
                               1048576 / kTagSectorSize);
}

int64_t CapacityBackupBound(const TCapacitySettings& settings, int64_t size) {
    // The region, two searches of rounds read back at once (a second follows a wrap
    // found late), and one of rounds that empty the cache (after a cache answered).
    return std::min(settings.cacheFlushBytes / kTagSectorSize * kTagSectorSize, size) +
           (2 * SearchSectorsBound(settings.sectorsPerQuickRound,
                                   CapacitySectorsTogether(settings, size), size) +
            SearchSectorsBound(settings.sectorsPerRound, 0, size)) *
               kTagSectorSize;
}

namespace {

constexpr int64_t kSector = kTagSectorSize;
constexpr int64_t kChunk = 1048576;

int64_t MiB(int64_t bytes) {
    return bytes / 1048576;
}

// The sectors of one round: spread evenly over [lo, hi), with both ends, ascending.
std::vector<int64_t> SpreadPositions(int64_t lo, int64_t hi, int count) {
    std::vector<int64_t> positions;
    const int64_t span = hi - lo;
    if (span <= count) {
        for (int64_t p = lo; p < hi; ++p)
            positions.push_back(p);
        return positions;
    }
    for (int i = 0; i < count; ++i) {
        const int64_t p =
            lo + static_cast<int64_t>(static_cast<__int128>(span - 1) * i / (count - 1));
        if (positions.empty() || positions.back() != p)
            positions.push_back(p);
    }
    return positions;
}

class CapacityProber {
  public:
    CapacityProber(Target& target, int64_t size, const TCapacitySettings& settings,
                   TCapacityReport& report, TTestResult& result, TActionContext& context)
        : m_target(target),
          m_settings(settings),
          m_report(report),
          m_result(result),
          m_context(context),
          m_sectors(size / kSector),
          m_regionBytes(std::clamp<int64_t>(settings.cacheFlushBytes / kSector * kSector, kSector,
                                            size / kSector * kSector)),
          m_nonce(NewRunNonce()),
          m_together(CapacitySectorsTogether(settings, size)),
          m_chunk(kChunk),
          m_sector(kSector),
          m_journal(target, settings.journal),
          m_io(settings.keepData ? static_cast<Target&>(m_journal) : target) {}

    void Run() {
        const int64_t started = static_cast<int64_t>(m_context.clock.NowMs());
        Probe();
        PutDataBack();
        m_report.elapsedMs = m_context.clock.NowMs() - started;
    }

  private:
    RunView& View() { return m_context.view; }

    // A device that went away ends the probe as a stop does.
    bool Stopped() {
        View().ProcessMessages();
        return m_context.state.StopRequested || m_gone;
    }

    // Once the device is gone, nothing more is read or written.
    bool ReadAt(int64_t offset, uint8_t* buffer, int64_t length) {
        return !m_gone &&
               Moved(m_io.ReadAt(offset, buffer, length), TFailure::Read, offset, length);
    }
    bool WriteAt(int64_t offset, const uint8_t* buffer, int64_t length) {
        return !m_gone &&
               Moved(m_io.WriteAt(offset, buffer, length), TFailure::Write, offset, length);
    }
    // Keeps what the bytes hold before the probe writes them (with the data kept).
    bool KeepAt(int64_t offset, int64_t length) {
        return !m_gone && Moved(m_journal.Keep(offset, length), TFailure::Read, offset, length);
    }

    // Whether the transfer over [from, from + length) moved it all. A stop signal's
    // interruption becomes a stop request; a device that went is the probe's result.
    bool Moved(const TTransfer& moved, TFailure failure, int64_t from, int64_t length) {
        m_lastError = moved.error;
        switch (ClassifyTransfer(m_target, moved, length)) {
            case TTransferOutcome::Done:
                return true;
            case TTransferOutcome::Stop:
                m_interrupted = true;
                m_context.state.StopRequested = true;
                return false;
            case TTransferOutcome::DeviceGone:
                m_gone = true;
                if (from >= 0)
                    Mark(from, length, PhysicalError);
                Report(DeviceGoneFailure(failure, from, from < 0 ? -1 : from + length, moved.error,
                                         m_target),
                       m_result, m_context);
                return false;
            default:
                return false;
        }
    }

    // A failure of a step of the probe; one before the restore ends the probe. After the
    // device went, its failure stays the result; a stop's interruption is no failure.
    void Fail(TProbeStep step, TFailure failure, int64_t from, int64_t to) {
        if (m_gone || m_interrupted)
            return;
        Report(ProbeFailure(step, failure, from, to, m_lastError), m_result, m_context);
    }

    void Mark(int64_t offset, int64_t length, TColor color) {
        if (offset + length <= m_context.driveMap.Max())
            m_context.driveMap.BlockAt(offset + length).SetColor(color);
    }

    void Progress(int64_t done, int64_t total) {
        // The wrap search is the first half of the bar, the rounds the second.
        // On a disk of terabytes the product of the two counts overflows 64 bits.
        const double share =
            static_cast<double>(done) / static_cast<double>(std::max<int64_t>(total, 1));
        View().SetProgress(static_cast<int64_t>(static_cast<double>(m_progressMax) * share));
    }

    void Probe() {
        TDriveMap& map = m_context.driveMap;
        map.SetMinUnitPerBlock(kSector);
        map.SetMax(m_sectors * kSector);
        map.ResetBlocks();
        m_progressMax = std::max<int64_t>(m_sectors * kSector / kProgressUnit, 1);
        View().SetProgressMax(m_progressMax);
        View().SetProgress(0);
        View().SetLabel(TLabel::Stage, Translate("tstCapProbing", "Probing capacity"));
        m_report.announcedSize = m_sectors * kSector;
        m_report.backupBytes =
            m_settings.keepData ? CapacityBackupBound(m_settings, m_report.announcedSize) : 0;
        View().AppendLog(
            m_settings.keepData
                ? SafeFormat(Translate("tstCapProbeStartKeep",
                                       "Capacity probe of %d bytes announced (%d MB); the data "
                                       "is kept: up to %d KB are held in memory and written back."),
                             {m_report.announcedSize, MiB(m_report.announcedSize),
                              m_report.backupBytes / 1024})
                : SafeFormat(Translate("tstCapProbeStartDestroy",
                                       "Capacity probe of %d bytes announced (%d MB); the data "
                                       "is not kept."),
                             {m_report.announcedSize, MiB(m_report.announcedSize)}),
            kLogBlack);

        if (m_settings.keepData && !SaveRegion())
            return;
        if (Stopped())
            return;
        // Only the first sector is tagged at first: the wrap search at the powers of two
        // reads it through the addresses that wrap onto it. The whole region is written
        // when it is needed: for the search at every region length, and to push the
        // rounds' sectors out of a cache before they are confirmed.
        if (!WriteRegionTags(kSector))
            return;
        // The wrap search reads the first sector's cell through other addresses, which a
        // cache of the first address does not answer: the tag must be on the cell.
        if (!FlushOrFail() || Stopped())
            return;

        // The first sector must keep what was written, or nothing can be measured.
        if (!ReadAt(0, m_sector.data(), kSector)) {
            Fail(TProbeStep::Probe, TFailure::Read, 0, kSector);
            return;
        }
        const TTagCheck first = CheckTaggedSector(m_sector.data(), m_nonce, 0);
        if (first.finding != TTagFinding::Own) {
            LogFinding(0, first);
            Verdict(ckDamaged, 0);
            return;
        }
        Mark(0, kSector, Verified);

        // Address decoders that drop high bits wrap at a power of two: one read each.
        int64_t wrapEnd = FindWrap(true);
        if (wrapEnd < 0)
            return;  // stopped
        int64_t capacity = SearchCapacity(1, wrapEnd);
        if (capacity < 0)
            return;  // stopped or failed
        // A wrap at any other period shows as a device that looks genuine, or as
        // sectors past the first bad one that read back right: only then is the
        // announced size searched for it, one read every region length.
        if (m_report.wrapPeriod == 0 && (capacity == m_sectors || m_aliasSeen)) {
            if (!WriteRegionTags(m_regionBytes) || !FlushOrFail() || Stopped())
                return;
            wrapEnd = FindWrap(false);
            if (wrapEnd < 0)
                return;
            if (capacity >= wrapEnd) {
                capacity = SearchCapacity(1, wrapEnd);
                if (capacity < 0)
                    return;
            }
        }
        capacity = ConfirmCapacity(capacity);
        if (capacity < 0 || Stopped())
            return;

        if (m_report.wrapPeriod > 0)
            Verdict(capacity * kSector == m_report.wrapPeriod ? ckWraparound : ckChain,
                    capacity * kSector);
        else
            Verdict(capacity == m_sectors ? ckGood : ckLimbo, capacity * kSector);
    }

    bool SaveRegion() {
        for (int64_t from = 0; from < m_regionBytes; from += kChunk) {
            const int64_t length = std::min(kChunk, m_regionBytes - from);
            if (!KeepAt(from, length)) {
                Fail(TProbeStep::Backup, TFailure::Read, from, from + length);
                return false;
            }
        }
        m_regionSaved = true;
        m_report.heldBytes = std::max(m_report.heldBytes, m_journal.MostKeptBytes());
        return true;
    }

    // [0, bytes) from its end down to its start: a lower address is written after any
    // higher one that may wrap onto it, so each good cell ends with its own tag.
    bool WriteRegionTags(int64_t bytes) {
        m_regionPutBack = false;
        if (bytes >= m_regionBytes) {
            m_sectorsSinceRegion = false;
            m_regionTagged = true;
        }
        for (int64_t end = bytes; end > 0;) {
            const int64_t from = std::max<int64_t>(0, end - kChunk);
            FillTagged(m_chunk.data(), end - from, m_nonce, from);
            const uint64_t started = m_context.clock.NowUs();
            if (!WriteAt(from, m_chunk.data(), end - from)) {
                Fail(TProbeStep::Probe, TFailure::Write, from, end);
                return false;
            }
            m_context.state.WriteSpeed =
                m_writeSpeed.Add(end - from, m_context.clock.NowUs() - started);
            end = from;
        }
        return true;
    }

    bool FlushOrFail() {
        if (m_gone)
            return false;
        if (Moved(m_target.Flush(), TFailure::Flush, -1, 0))
            return true;
        Fail(TProbeStep::Probe, TFailure::Flush, -1, -1);
        return false;
    }

    // Reads at the powers of two, or at the multiples of
    // the region length across the announced size (within the budget of
    // WrapScanOffsets): an address that wraps onto the region reads one of its tags.
    // Returns the sector where the addresses wrap (the announced count when they do
    // not), -1 on a stop.
    int64_t FindWrap(bool powersOfTwo) {
        const int64_t stride = m_regionBytes;
        std::vector<int64_t> offsets;
        if (powersOfTwo) {
            // From the second sector on: a fake may hold less than the region.
            for (int64_t at = kSector; at < m_sectors * kSector; at *= 2)
                offsets.push_back(at);
        } else {
            offsets = WrapScanOffsets(m_sectors * kSector, stride);
        }
        for (std::size_t step = 1; step <= offsets.size(); ++step) {
            const int64_t at = offsets[step - 1];
            if (step % 64 == 0) {
                Progress(at / 2, m_sectors * kSector);
                if (Stopped())
                    return -1;
            }
            if (!ReadAt(at, m_sector.data(), kSector))
                continue;  // unreadable is no wrap; the rounds judge it
            const TTagCheck check = CheckTaggedSector(m_sector.data(), m_nonce, at);
            if (check.finding == TTagFinding::OtherOffset && check.offset < at &&
                check.offset < m_regionBytes) {
                // The first power of two that wraps is the period; the stride's
                // multiples may first read the tag of a multiple of it.
                m_report.wrapPeriod = at - check.offset;
                if (!powersOfTwo)
                    m_report.wrapPeriod = SmallestPeriodDividing(m_report.wrapPeriod, check.offset);
                View().AppendLog(
                    SafeFormat(Translate("tstCapWrapFound",
                                         "Addresses wrap: offset %.8xh reads the tag of offset "
                                         "%.8xh (period %d bytes)."),
                               {at, check.offset, m_report.wrapPeriod}),
                    kLogBlack);
                return m_report.wrapPeriod / kSector;
            }
        }
        return m_sectors;
    }

    // The true period divides every distance between an address and the lower one it
    // reads the tag of, so the distance found is the period or a multiple of it (a
    // multiple of the stride reads the tag of a lower multiple of a shorter period). A
    // divisor d of it is a multiple of the period exactly when d + offset reads the tag
    // of offset; dropping the distance's prime factors while that holds leaves the
    // smallest such d, the period. One or two reads per prime factor.
    int64_t SmallestPeriodDividing(int64_t distance, int64_t offset) {
        if (distance % kSector != 0)
            return distance;
        int64_t sectors = distance / kSector;
        std::vector<int64_t> primes;
        for (int64_t rest = sectors, p = 2; rest > 1; ++p) {
            if (p * p > rest)
                p = rest;
            if (rest % p != 0)
                continue;
            primes.push_back(p);
            while (rest % p == 0)
                rest /= p;
        }
        for (const int64_t p : primes) {
            while (sectors % p == 0 && ReadsTagOf((sectors / p) * kSector + offset, offset))
                sectors /= p;
        }
        return sectors * kSector;
    }

    bool ReadsTagOf(int64_t at, int64_t offset) {
        if (!ReadAt(at, m_sector.data(), kSector))
            return false;
        const TTagCheck check = CheckTaggedSector(m_sector.data(), m_nonce, at);
        return check.finding == TTagFinding::OtherOffset && check.offset == offset;
    }

    void LogFinding(int64_t offset, const TTagCheck& check) {
        View().AppendLog(SafeFormat(Translate("tstCapHolds", "Offset %.8xh holds %s."),
                                    {offset, TagFindingText(check)}),
                         kLogBlack);
    }

    // The count of good sectors from the start, searched in [lo, hi): every sector
    // below lo is taken as good, the one at hi as bad. -1 on a stop or failure.
    // Until a cache is seen to answer, a round reads its sectors back at once: one
    // that reads wrong then is bad (a cache only ever answers with what was written),
    // one that reads right is kept for ConfirmCapacity.
    int64_t SearchCapacity(int64_t lo, int64_t hi) {
        if (!m_careful)
            m_unconfirmed.clear();
        const int64_t startSpan = std::max<int64_t>(hi - lo, 2);
        while (lo < hi) {
            ++m_report.rounds;
            const int count = m_careful               ? m_settings.sectorsPerRound
                              : hi - lo <= m_together ? static_cast<int>(hi - lo)
                                                      : m_settings.sectorsPerQuickRound;
            const std::vector<int64_t> positions = SpreadPositions(lo, hi, count);
            std::vector<bool> good(positions.size(), false);
            std::vector<TTagCheck> found(positions.size());
            if (!RunRound(positions, good, found))
                return -1;

            std::size_t firstBad = positions.size();
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (!good[i]) {
                    firstBad = i;
                    break;
                }
            }
            if (!m_careful)
                for (std::size_t i = 0; i < firstBad; ++i) {
                    if (!m_unconfirmed.empty() && m_unconfirmed.back().to == positions[i] &&
                        (positions[i] + 1 - m_unconfirmed.back().from) * kSector <= kChunk)
                        ++m_unconfirmed.back().to;
                    else
                        m_unconfirmed.push_back({positions[i], positions[i] + 1});
                }
            // Past the first bad sector every sector must be bad too, unless the
            // addresses wrap onto cells that hold their tags.
            for (std::size_t i = firstBad; i < positions.size(); ++i)
                m_aliasSeen = m_aliasSeen || (i > firstBad && good[i]) ||
                              found[i].finding == TTagFinding::OtherOffset;
            const int64_t newHi = firstBad < positions.size() ? positions[firstBad] : hi;
            const int64_t newLo = firstBad > 0 ? positions[firstBad - 1] + 1 : lo;
            if (firstBad < positions.size() && m_report.rounds <= 1)
                LogFinding(positions[firstBad] * kSector, found[firstBad]);
            lo = newLo;
            hi = newHi;
            // log2 of the span left, against the one at the start, moves the bar.
            const double left = std::log2(static_cast<double>(std::max<int64_t>(hi - lo, 1)));
            const double all = std::log2(static_cast<double>(startSpan));
            Progress(m_progressMax / 2 + static_cast<int64_t>(m_progressMax / 2 * (1 - left / all)),
                     m_progressMax);
        }
        return lo;
    }

    // The sectors that read right at once are read again after the whole region was
    // written over them: more than a stick's cache holds, so that they come from the
    // cells now. (No flush before: a device may go on answering reads from a copy it
    // has put onto its cells, so a flush proves nothing here; what pushes the copy out
    // is the writing of more than the cache holds.) When all still read right, the
    // capacity stands on the same evidence as if every round had emptied the cache.
    // When one does not, the device answered from a cache: the search goes on below
    // it, each round writing the region between its writes and its reads. Returns the
    // capacity, -1 on a stop or failure.
    int64_t ConfirmCapacity(int64_t capacity) {
        if (m_unconfirmed.empty())
            return capacity;
        if (m_sectorsSinceRegion && !PutRegionBackEarly() && !WriteRegionTags(m_regionBytes))
            return -1;
        if (Stopped())
            return -1;
        int64_t lowestWrong = -1;
        for (const SectorRun& run : m_unconfirmed) {
            // Written over by the region, a sector of its own cannot be pushed out of a
            // cache by it; like the first sector it stands on its first read.
            const int64_t first = std::max(run.from, m_regionBytes / kSector);
            if (first >= run.to)
                continue;
            const bool together =
                ReadAt(first * kSector, m_chunk.data(), (run.to - first) * kSector);
            for (int64_t position = first; position < run.to; ++position) {
                const int64_t offset = position * kSector;
                const uint8_t* sector =
                    together ? m_chunk.data() + (position - first) * kSector : m_sector.data();
                const bool right =
                    (together || ReadAt(offset, m_sector.data(), kSector)) &&
                    CheckTaggedSector(sector, m_nonce, offset).finding == TTagFinding::Own;
                if (!right) {
                    Mark(offset, kSector, LogicalError);
                    if (lowestWrong < 0 || position < lowestWrong)
                        lowestWrong = position;
                }
            }
        }
        if (lowestWrong < 0)
            return capacity;
        int64_t lo = 1;
        for (const SectorRun& run : m_unconfirmed)
            if (run.from < lowestWrong)
                lo = std::max(lo, std::min(run.to, lowestWrong));
        m_unconfirmed.clear();
        m_careful = true;
        View().AppendLog(
            SafeFormat(Translate("tstCapCacheAnswered",
                                 "Offset %.8xh read back right at once but not after %d MB "
                                 "more were written: the device answers from a cache, so "
                                 "each round now writes %d MB before it reads."),
                       {lowestWrong * kSector, MiB(m_regionBytes), MiB(m_regionBytes)}),
            kLogBlack);
        return SearchCapacity(lo, lowestWrong);
    }

    // With the data kept, writing the region's backup back is the region written over
    // the sectors, and saves writing its tags only to put it back later: while only the
    // first sector of the region was tagged, no address that wraps onto the region was
    // written (a wrap onto it shows in the first search, and the search for it tags the
    // whole region), so every sector kept since holds what it held before the probe,
    // and writing it back later leaves the region as it was.
    bool PutRegionBackEarly() {
        if (!m_regionSaved || m_regionTagged)
            return false;
        if (m_gone || !m_journal.WriteBack({0, m_regionBytes}).Empty())
            return false;  // written again, or named, at the end
        m_regionPutBack = true;
        m_sectorsSinceRegion = false;
        return true;
    }

    // Writes the round's sectors from the highest down and reads them back, once a
    // cache answered with the region written in between. What they held is kept for
    // the end of the probe: a round never touches the sectors of an earlier one again.
    // The last round of a search, whose sectors follow each other, moves them in one
    // transfer each way (sector by sector again where one fails).
    bool RunRound(const std::vector<int64_t>& positions, std::vector<bool>& good,
                  std::vector<TTagCheck>& found) {
        const int64_t count = static_cast<int64_t>(positions.size());
        const int64_t from = positions.front() * kSector;
        const bool adjacent = count > 1 && count * kSector <= kChunk &&
                              positions.back() - positions.front() + 1 == count;
        bool saved = !m_settings.keepData;
        bool written = false;
        if (adjacent && !saved && KeepAt(from, count * kSector))
            saved = true;
        std::vector<bool> usable(positions.size(), true);
        if (!saved) {
            for (std::size_t i = 0; i < positions.size(); ++i)
                if (!KeepAt(positions[i] * kSector, kSector))
                    usable[i] = false;  // unreadable: bad, and nothing to keep
        }
        if (m_settings.keepData)
            m_report.heldBytes = std::max(m_report.heldBytes, m_journal.MostKeptBytes());
        if (Stopped())
            return false;
        if (adjacent && std::find(usable.begin(), usable.end(), false) == usable.end()) {
            FillTagged(m_chunk.data(), count * kSector, m_nonce, from);
            written = WriteAt(from, m_chunk.data(), count * kSector);
        }
        for (std::size_t i = positions.size(); !written && i-- > 0;) {
            if (!usable[i])
                continue;
            const int64_t offset = positions[i] * kSector;
            FillTagged(m_sector.data(), kSector, m_nonce, offset);
            if (!WriteAt(offset, m_sector.data(), kSector))
                usable[i] = false;
        }
        m_sectorsSinceRegion = true;
        if (positions.front() * kSector < m_regionBytes)
            m_regionPutBack = false;
        // As in ConfirmCapacity, no flush: the region is what empties the cache.
        if (m_careful && m_settings.cacheFlushBytes > 0 && !WriteRegionTags(m_regionBytes))
            return false;
        if (Stopped())
            return false;
        const bool readTogether = adjacent && ReadAt(from, m_chunk.data(), count * kSector);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const int64_t offset = positions[i] * kSector;
            const uint8_t* sector =
                readTogether ? m_chunk.data() + static_cast<int64_t>(i) * kSector : m_sector.data();
            if (!usable[i] || (!readTogether && !ReadAt(offset, m_sector.data(), kSector))) {
                Mark(offset, kSector, PhysicalError);
                continue;
            }
            found[i] = CheckTaggedSector(sector, m_nonce, offset);
            good[i] = found[i].finding == TTagFinding::Own;
            Mark(offset, kSector, good[i] ? Verified : LogicalError);
        }
        return !Stopped();
    }

    void Verdict(TCapacityKind kind, int64_t usable) {
        m_report.complete = true;
        m_report.kind = kind;
        m_report.usableSize = usable;
        TDriveMap& map = m_context.driveMap;
        const int64_t step = std::max<int64_t>(map.UnitsPerBlock(), kSector);
        for (int64_t end = usable + kSector; usable < map.Max() && end < map.Max() + step;
             end += step)
            map.BlockAt(std::min(end, map.Max())).SetColor(LogicalError);
    }

    // Newest first, so the region last: its record was taken before anything was
    // written, so it is what the device held. The region is then read back.
    void PutDataBack() {
        if (!m_settings.keepData)
            return;
        if (m_gone) {
            m_unrestored = m_journal.Kept();  // nothing more is written to a device that went
        } else {
            const TByteRange region{0, m_regionBytes};
            m_unrestored = m_journal.WriteBack(region, true);
            if (!m_regionPutBack)
                m_unrestored.Add(m_journal.WriteBack(region));
            m_target.Flush();
            m_unrestored.Add(m_journal.Compare(region));
        }
        m_report.unrestored = m_unrestored.Ranges();
        if (m_report.unrestored.empty()) {
            View().AppendLog(Translate("tstCapDataBack", "The data of the device was put back."),
                             kLogBlack);
            return;
        }
        for (const TByteRange& range : m_report.unrestored)
            Report(ProbeFailure(TProbeStep::Restore, TFailure::Write, range.from, range.to),
                   m_result, m_context);
    }

    struct SectorRun {  // sectors [from, to), no more than a chunk
        int64_t from;
        int64_t to;
    };

    Target& m_target;
    const TCapacitySettings& m_settings;
    TCapacityReport& m_report;
    TTestResult& m_result;
    TActionContext& m_context;
    const int64_t m_sectors;
    const int64_t m_regionBytes;
    const uint64_t m_nonce;
    const int64_t m_together;  // a quick round over no more sectors takes them all
    AlignedBuffer m_chunk;
    AlignedBuffer m_sector;
    UndoJournalTarget m_journal;  // what the probe overwrote, with the data kept
    Target& m_io;                 // the journal with the data kept, else the target
    bool m_regionSaved = false;
    bool m_regionTagged = false;   // all of the region, not only its first sector
    bool m_regionPutBack = false;  // its backup written back, nothing over it since
    bool m_aliasSeen = false;
    bool m_gone = false;                   // a failed transfer showed the device gone
    bool m_interrupted = false;            // a stop signal interrupted a transfer
    int m_lastError = 0;                   // of the last transfer
    bool m_careful = false;                // a cache answered: every round empties it
    bool m_sectorsSinceRegion = false;     // sectors written since the region was
    std::vector<SectorRun> m_unconfirmed;  // read right at once, not yet after the region
    TByteRangeSet m_unrestored;            // what could not be put back
    TransferSpeed m_writeSpeed;
    int64_t m_progressMax = 1;
};

}  // namespace

void CapacityProbe(Target* handle, int64_t size, const TCapacitySettings& settings,
                   TCapacityReport& report, TTestResult& result, TActionContext& context) {
    report = TCapacityReport{};
    if (!handle) {
        SetInvalidHandle(result);
        return;
    }
    if (size < kSector) {
        result.Status = trInvalidHandle;
        result.ErrorCount = 0;
        result.Message = SafeFormat(
            Translate("tstCapTooSmall",
                      "The target holds %d bytes, less than one sector: the capacity probe "
                      "needs at least %d bytes."),
            {size, static_cast<int64_t>(kSector)});
        return;
    }
    ClearResult(result);
    CapacityProber prober(*handle, size, settings, report, result, context);
    prober.Run();
    if (context.state.StopRequested && result.Status == trOk)
        result.Status = trInterrupted;
    if (!report.complete)
        return;

    TRunEvent finding;
    finding.type = TRunEventType::Capacity;
    finding.capacity = report.kind;
    finding.usableSize = report.usableSize;
    finding.announcedSize = report.announcedSize;
    finding.durationMs = report.elapsedMs;
    Report(finding, result, context);
}

}  // namespace drovask
