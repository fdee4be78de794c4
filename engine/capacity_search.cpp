#include "engine/capacity_search.h"

#include <algorithm>
#include <cmath>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "engine/undo_journal.h"
#include "engine/wrap_scan.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "platform/transfer.h"

namespace drovask {

namespace {

constexpr int64_t kSector = kTagSectorSize;
constexpr int64_t kChunk = 1048576;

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

// Whether a transfer moved all it was asked to, and the system's error when it did not.
struct TMoved {
    bool done = false;
    int error = 0;
    explicit operator bool() const { return done; }
};

struct SectorRun {  // sectors [from, to), no more than a chunk
    int64_t from;
    int64_t to;
};

// What a search of rounds over an interval found.
struct TRoundsFound {
    int64_t capacity = -1;  // the good sectors from the start; -1 on a stop or failure
    // Past the first bad sector one read right, or held the tag of another offset: the
    // addresses may wrap at a period the powers of two miss.
    bool aliasSeen = false;
    // The sectors that read right at once, still to be read after the region was
    // written over them.
    std::vector<SectorRun> unconfirmed;
};

class CapacitySearcher {
  public:
    CapacitySearcher(Target& target, UndoJournalTarget* journal, int64_t size,
                     const TCapacitySettings& settings, TActionContext& context,
                     const TFindingSink& told)
        : m_target(target),
          m_journal(journal),
          m_io(journal ? static_cast<Target&>(*journal) : target),
          m_settings(settings),
          m_context(context),
          m_told(told),
          m_sectors(size / kSector),
          m_regionBytes(std::clamp<int64_t>(settings.cacheFlushBytes / kSector * kSector, kSector,
                                            size / kSector * kSector)),
          m_nonce(NewRunNonce()),
          m_together(CapacitySectorsTogether(settings, size)),
          m_progressMax(CapacityProgressMax(m_sectors * kSector)),
          m_chunk(kChunk),
          m_sector(kSector) {
        m_found.announcedSize = m_sectors * kSector;
        m_found.regionBytes = m_regionBytes;
        // Without it in the journal, a later run puts back all it records, as it did before.
        if (m_journal)
            static_cast<void>(m_journal->NameWrittenData({TWrittenData::TKind::Tags, m_nonce, 0}));
    }

    TCapacitySearchResult Run() {
        Search();
        m_found.regionPutBack = m_region.putBack;
        return m_found;
    }

  private:
    RunView& View() { return m_context.view; }
    bool Gone() const { return m_found.end == TSearchEnd::DeviceGone; }

    // A device that went away ends the search as a stop does.
    bool Stopped() {
        View().ProcessMessages();
        return m_context.state.StopRequested || Gone();
    }

    // Once the device is gone, nothing more is read or written.
    TMoved ReadAt(int64_t offset, uint8_t* buffer, int64_t length) {
        if (Gone())
            return {};
        return Moved(m_io.ReadAt(offset, buffer, length), TFailure::Read, offset, length);
    }
    TMoved WriteAt(int64_t offset, const uint8_t* buffer, int64_t length) {
        if (Gone())
            return {};
        return Moved(m_io.WriteAt(offset, buffer, length), TFailure::Write, offset, length);
    }
    // Keeps what the bytes hold before the search writes them (with the data kept).
    TMoved KeepAt(int64_t offset, int64_t length) {
        if (Gone())
            return {};
        return Moved(m_journal->Keep(offset, length), TFailure::Read, offset, length);
    }

    // Whether the transfer over [from, from + length) moved it all. A stop signal's
    // interruption becomes a stop request; a device that went ends the search.
    TMoved Moved(const TTransfer& moved, TFailure failure, int64_t from, int64_t length) {
        switch (ClassifyTransfer(m_target, moved, length)) {
            case TTransferOutcome::Done:
                return {true, moved.error};
            case TTransferOutcome::Stop:
                m_interrupted = true;
                m_context.state.StopRequested = true;
                break;
            case TTransferOutcome::DeviceGone:
                if (from >= 0)
                    Mark(from, length, PhysicalError);
                m_found.end = TSearchEnd::DeviceGone;
                m_found.failure = DeviceGoneFailure(failure, from, from < 0 ? -1 : from + length,
                                                    moved.error, m_target);
                break;
            default:
                break;
        }
        return {false, moved.error};
    }

    // A failure of a step of the probe ends the search. After the device went, its
    // failure stays the result; a stop's interruption is no failure.
    void Fail(TProbeStep step, TFailure failure, int64_t from, int64_t to, int error) {
        if (Gone() || m_interrupted)
            return;
        m_found.end = TSearchEnd::Failed;
        m_found.failure = ProbeFailure(step, failure, from, to, error);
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

    void NoteHeld() { m_found.heldBytes = std::max(m_found.heldBytes, m_journal->MostKeptBytes()); }

    void Search() {
        if (m_journal && !SaveRegion())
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
        if (const TMoved read = ReadAt(0, m_sector.data(), kSector); !read) {
            Fail(TProbeStep::Probe, TFailure::Read, 0, kSector, read.error);
            return;
        }
        const TTagCheck first = CheckTaggedSector(m_sector.data(), m_nonce, 0);
        if (first.finding != TTagFinding::Own) {
            Tell({TProbeFinding::Kind::Holds, 0, first});
            m_found.firstSectorKept = false;
            m_found.end = TSearchEnd::Found;
            return;
        }
        Mark(0, kSector, Verified);

        // Address decoders that drop high bits wrap at a power of two: one read each.
        int64_t wrapEnd = FindWrap(true);
        if (wrapEnd < 0)
            return;  // stopped
        TRoundsFound rounds = SearchRounds(1, wrapEnd, false);
        if (rounds.capacity < 0)
            return;  // stopped or failed
        // A wrap at any other period shows as a device that looks genuine, or as
        // sectors past the first bad one that read back right: only then is the
        // announced size searched for it, one read every region length.
        if (m_found.wrapPeriod == 0 && (rounds.capacity == m_sectors || rounds.aliasSeen)) {
            if (!WriteRegionTags(m_regionBytes) || !FlushOrFail() || Stopped())
                return;
            wrapEnd = FindWrap(false);
            if (wrapEnd < 0)
                return;
            if (rounds.capacity >= wrapEnd) {
                rounds = SearchRounds(1, wrapEnd, false);
                if (rounds.capacity < 0)
                    return;
            }
        }
        const int64_t capacity = ConfirmCapacity(rounds);
        if (capacity < 0 || Stopped())
            return;
        m_found.goodBytes = capacity * kSector;
        m_found.end = TSearchEnd::Found;
    }

    void Tell(const TProbeFinding& finding) {
        if (m_told)
            m_told(finding);
    }

    bool SaveRegion() {
        for (int64_t from = 0; from < m_regionBytes; from += kChunk) {
            const int64_t length = std::min(kChunk, m_regionBytes - from);
            if (const TMoved kept = KeepAt(from, length); !kept) {
                Fail(TProbeStep::Backup, TFailure::Read, from, from + length, kept.error);
                return false;
            }
        }
        NoteHeld();
        return true;
    }

    // [0, bytes) from its end down to its start: a lower address is written after any
    // higher one that may wrap onto it, so each good cell ends with its own tag.
    bool WriteRegionTags(int64_t bytes) {
        m_region.putBack = false;
        if (bytes >= m_regionBytes) {
            m_region.sectorsWrittenSince = false;
            m_region.tagged = true;
        }
        for (int64_t end = bytes; end > 0;) {
            const int64_t from = std::max<int64_t>(0, end - kChunk);
            FillTagged(m_chunk.data(), end - from, m_nonce, from);
            // The write speed is that of whole chunks: a lone sector's time is the
            // device's latency, not its speed. The backup is on the journal's medium
            // before the clock starts (a failed sync fails the write below), so that
            // the time is the device's, not the journal's.
            const bool timed = end - from == kChunk;
            if (timed && m_journal)
                static_cast<void>(m_journal->SyncKept());
            const uint64_t started = m_context.clock.NowUs();
            if (const TMoved written = WriteAt(from, m_chunk.data(), end - from); !written) {
                Fail(TProbeStep::Probe, TFailure::Write, from, end, written.error);
                return false;
            }
            if (timed)
                m_context.state.WriteSpeed =
                    m_writeSpeed.Add(end - from, m_context.clock.NowUs() - started);
            end = from;
        }
        return true;
    }

    bool FlushOrFail() {
        if (Gone())
            return false;
        const TMoved flushed = Moved(m_target.Flush(), TFailure::Flush, -1, 0);
        if (flushed)
            return true;
        Fail(TProbeStep::Probe, TFailure::Flush, -1, -1, flushed.error);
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
                int64_t period = at - check.offset;
                if (!powersOfTwo)
                    period = SmallestPeriodDividing(period, check.offset);
                m_found.wrapPeriod = period;
                Tell({TProbeFinding::Kind::Wrap, at, check, period});
                return period / kSector;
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

    // The count of good sectors from the start, searched in [lo, hi): every sector
    // below lo is taken as good, the one at hi as bad.
    // Until a cache is seen to answer (careful), a round reads its sectors back at once:
    // one that reads wrong then is bad (a cache only ever answers with what was
    // written), one that reads right is returned as unconfirmed, for ConfirmCapacity.
    TRoundsFound SearchRounds(int64_t lo, int64_t hi, bool careful) {
        TRoundsFound found;
        const int64_t startSpan = std::max<int64_t>(hi - lo, 2);
        while (lo < hi) {
            ++m_found.rounds;
            const int count = careful                 ? m_settings.sectorsPerRound
                              : hi - lo <= m_together ? static_cast<int>(hi - lo)
                                                      : m_settings.sectorsPerQuickRound;
            const std::vector<int64_t> positions = SpreadPositions(lo, hi, count);
            std::vector<bool> good(positions.size(), false);
            std::vector<TTagCheck> checks(positions.size());
            if (!RunRound(positions, careful, good, checks))
                return {};

            std::size_t firstBad = positions.size();
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (!good[i]) {
                    firstBad = i;
                    break;
                }
            }
            if (!careful)
                for (std::size_t i = 0; i < firstBad; ++i) {
                    std::vector<SectorRun>& runs = found.unconfirmed;
                    if (!runs.empty() && runs.back().to == positions[i] &&
                        (positions[i] + 1 - runs.back().from) * kSector <= kChunk)
                        ++runs.back().to;
                    else
                        runs.push_back({positions[i], positions[i] + 1});
                }
            // Past the first bad sector every sector must be bad too, unless the
            // addresses wrap onto cells that hold their tags.
            for (std::size_t i = firstBad; i < positions.size(); ++i)
                found.aliasSeen = found.aliasSeen || (i > firstBad && good[i]) ||
                                  checks[i].finding == TTagFinding::OtherOffset;
            const int64_t newHi = firstBad < positions.size() ? positions[firstBad] : hi;
            const int64_t newLo = firstBad > 0 ? positions[firstBad - 1] + 1 : lo;
            if (firstBad < positions.size() && m_found.rounds <= 1)
                Tell({TProbeFinding::Kind::Holds, positions[firstBad] * kSector, checks[firstBad]});
            lo = newLo;
            hi = newHi;
            // log2 of the span left, against the one at the start, moves the bar.
            const double left = std::log2(static_cast<double>(std::max<int64_t>(hi - lo, 1)));
            const double all = std::log2(static_cast<double>(startSpan));
            Progress(m_progressMax / 2 + static_cast<int64_t>(m_progressMax / 2 * (1 - left / all)),
                     m_progressMax);
        }
        found.capacity = lo;
        return found;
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
    int64_t ConfirmCapacity(const TRoundsFound& found) {
        if (found.unconfirmed.empty())
            return found.capacity;
        if (m_region.sectorsWrittenSince && !PutRegionBackEarly() &&
            !WriteRegionTags(m_regionBytes))
            return -1;
        if (Stopped())
            return -1;
        int64_t lowestWrong = -1;
        for (const SectorRun& run : found.unconfirmed) {
            // Written over by the region, a sector of its own cannot be pushed out of a
            // cache by it; like the first sector it stands on its first read.
            const int64_t first = std::max(run.from, m_regionBytes / kSector);
            if (first >= run.to)
                continue;
            const bool together = static_cast<bool>(
                ReadAt(first * kSector, m_chunk.data(), (run.to - first) * kSector));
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
            return found.capacity;
        int64_t lo = 1;
        for (const SectorRun& run : found.unconfirmed)
            if (run.from < lowestWrong)
                lo = std::max(lo, std::min(run.to, lowestWrong));
        Tell({TProbeFinding::Kind::CacheAnswered, lowestWrong * kSector, {}, 0, m_regionBytes});
        return SearchRounds(lo, lowestWrong, true).capacity;
    }

    // With the data kept, writing the region's backup back is the region written over
    // the sectors, and saves writing its tags only to put it back later: while only the
    // first sector of the region was tagged, no address that wraps onto the region was
    // written (a wrap onto it shows in the first search, and the search for it tags the
    // whole region), so every sector kept since holds what it held before the probe,
    // and writing it back later leaves the region as it was.
    bool PutRegionBackEarly() {
        if (!m_journal || m_region.tagged)
            return false;
        const bool back = !Gone() && m_journal->WriteBack({0, m_regionBytes}).Empty();
        if (m_journal->StopCame())
            m_context.state.StopRequested = true;  // the search ends as a stop ends it
        if (!back)
            return false;  // written again, or named, at the end
        m_region.putBack = true;
        m_region.sectorsWrittenSince = false;
        return true;
    }

    // Writes the round's sectors from the highest down and reads them back, once a
    // cache answered (careful) with the region written in between. What they held is
    // kept for the end of the probe: a round never touches the sectors of an earlier one
    // again. The last round of a search, whose sectors follow each other, moves them in
    // one transfer each way (sector by sector again where one fails).
    bool RunRound(const std::vector<int64_t>& positions, bool careful, std::vector<bool>& good,
                  std::vector<TTagCheck>& checks) {
        const int64_t count = static_cast<int64_t>(positions.size());
        const int64_t from = positions.front() * kSector;
        const bool adjacent = count > 1 && count * kSector <= kChunk &&
                              positions.back() - positions.front() + 1 == count;
        bool saved = !m_journal;
        bool written = false;
        if (adjacent && !saved && KeepAt(from, count * kSector))
            saved = true;
        std::vector<bool> usable(positions.size(), true);
        if (!saved) {
            for (std::size_t i = 0; i < positions.size(); ++i)
                if (!KeepAt(positions[i] * kSector, kSector))
                    usable[i] = false;  // unreadable: bad, and nothing to keep
        }
        if (m_journal)
            NoteHeld();
        if (Stopped())
            return false;
        if (adjacent && std::find(usable.begin(), usable.end(), false) == usable.end()) {
            FillTagged(m_chunk.data(), count * kSector, m_nonce, from);
            written = static_cast<bool>(WriteAt(from, m_chunk.data(), count * kSector));
        }
        for (std::size_t i = positions.size(); !written && i-- > 0;) {
            if (!usable[i])
                continue;
            const int64_t offset = positions[i] * kSector;
            FillTagged(m_sector.data(), kSector, m_nonce, offset);
            if (!WriteAt(offset, m_sector.data(), kSector))
                usable[i] = false;
        }
        m_region.sectorsWrittenSince = true;
        if (positions.front() * kSector < m_regionBytes)
            m_region.putBack = false;
        // As in ConfirmCapacity, no flush: the region is what empties the cache.
        if (careful && m_settings.cacheFlushBytes > 0 && !WriteRegionTags(m_regionBytes))
            return false;
        if (Stopped())
            return false;
        const bool readTogether =
            adjacent && static_cast<bool>(ReadAt(from, m_chunk.data(), count * kSector));
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const int64_t offset = positions[i] * kSector;
            const uint8_t* sector =
                readTogether ? m_chunk.data() + static_cast<int64_t>(i) * kSector : m_sector.data();
            if (!usable[i] || (!readTogether && !ReadAt(offset, m_sector.data(), kSector))) {
                Mark(offset, kSector, PhysicalError);
                continue;
            }
            checks[i] = CheckTaggedSector(sector, m_nonce, offset);
            good[i] = checks[i].finding == TTagFinding::Own;
            Mark(offset, kSector, good[i] ? Verified : LogicalError);
        }
        return !Stopped();
    }

    Target& m_target;
    UndoJournalTarget* const m_journal;  // with the data kept
    Target& m_io;                        // the journal with the data kept, else the target
    const TCapacitySettings& m_settings;
    TActionContext& m_context;
    const TFindingSink& m_told;
    const int64_t m_sectors;
    const int64_t m_regionBytes;
    const uint64_t m_nonce;
    const int64_t m_together;  // a quick round over no more sectors takes them all
    const int64_t m_progressMax;
    AlignedBuffer m_chunk;
    AlignedBuffer m_sector;
    TransferSpeed m_writeSpeed;
    // What the region at the start of the device holds.
    struct {
        bool tagged = false;               // all of it was tagged once, not only its first sector
        bool putBack = false;              // its backup written back, nothing over it since
        bool sectorsWrittenSince = false;  // round sectors written since the region was
    } m_region;
    bool m_interrupted = false;  // a stop signal interrupted a transfer: no failure to tell
    TCapacitySearchResult m_found;
};

}  // namespace

TCapacitySearchResult SearchCapacity(Target& target, UndoJournalTarget* journal, int64_t size,
                                     const TCapacitySettings& settings, TActionContext& context,
                                     const TFindingSink& told) {
    return CapacitySearcher(target, journal, size, settings, context, told).Run();
}

}  // namespace drovask
