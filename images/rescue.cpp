/*
 * Reads a device piece by piece into an image and records in a map what became of each range. Run
 * takes the passes in order, and each pass works through a list of areas drawn up before it
 * starts, as its own marking changes the map. A piece is read by ReadInto, handed to the sink and
 * then marked finished by Keep; a failed read leaves the marking to the pass. Mark changes the
 * status, the count of bytes left and the drive map's colours together. Whatever ends a run early
 * leaves its reason in m_end, which the passes hand up to the caller.
 */
#include "images/rescue.h"

#include <algorithm>
#include <cerrno>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/device_gone.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "images/sink_behind.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// The statuses counted in m_left. Bad is not among them, so retries do not move the progress.
bool Waiting(TAreaStatus status) {
    return status == TAreaStatus::NonTried || status == TAreaStatus::NonTrimmed ||
           status == TAreaStatus::NonScraped;
}

// A block's colour from the areas it holds: any bad sector makes it red, a failed area
// still waiting to be read again orange, and it is read once all of it is finished.
TColor ColorOf(const std::vector<TArea>& areas) {
    bool waiting = false, untried = false;
    for (const TArea& area : areas) {
        if (area.status == TAreaStatus::Bad)
            return PhysicalError;
        waiting |= area.status == TAreaStatus::NonTrimmed || area.status == TAreaStatus::NonScraped;
        // One untried area keeps a block Untouched even when the rest of it is finished.
        untried |= area.status == TAreaStatus::NonTried;
    }
    if (waiting)
        return FailedWaiting;
    return untried ? Untouched : Read;
}

}  // namespace

// The target, the map, the result and the context are held by reference and must outlive this
// object; the settings are copied.
Rescue::Rescue(Target& target, TRescueMap& map, const TRescueSettings& settings, Sink sink,
               Checkpoint checkpoint, TTestResult& result, TActionContext& context)
    : m_target(target),
      m_map(map),
      m_settings(settings),
      m_sink(std::move(sink)),
      m_checkpoint(std::move(checkpoint)),
      m_result(result),
      m_context(context),
      // A piece that does not start or end on a sector is read from the sectors around it.
      m_buffer(static_cast<std::size_t>(settings.chunkSize + 2 * settings.sectorSize)) {}

// With sectors of 512 bytes, 1000 gives 512 and 1024 stays 1024.
int64_t Rescue::SectorDown(int64_t offset) const {
    return offset / m_settings.sectorSize * m_settings.sectorSize;
}

// With sectors of 512 bytes and a map of 1100, offset 1000 gives 1024, and offset 1030 gives 1100
// instead of 1536.
int64_t Rescue::SectorEnd(int64_t offset) const {
    return std::min(SectorDown(offset) + m_settings.sectorSize, m_map.Size());
}

void Rescue::ShowBlocks(int64_t from, int64_t to) {
    TDriveMap& drive = m_context.driveMap;
    if (from >= to || drive.UnitsPerBlock() <= 0)
        return;
    const int64_t first = drive.BlockIndexOf(from);
    // The range excludes its end, so to - 1 is looked up; a range that ends on a block border
    // would otherwise colour the next block too.
    const int64_t last = drive.BlockIndexOf(to - 1);
    for (int64_t block = first; block <= last; ++block) {
        if (block < 0 || static_cast<std::size_t>(block) >= drive.Blocks().Count())
            continue;
        const int64_t begin = drive.Min() + block * drive.UnitsPerBlock();
        const int64_t end = std::min(begin + drive.UnitsPerBlock(), drive.Max());
        drive.Blocks()
            .Items(static_cast<std::size_t>(block))
            .SetColor(ColorOf(m_map.AreasWithin(begin, end)));
    }
}

// The colours are worked out from the map, so they are refreshed only after it is set.
void Rescue::Mark(int64_t from, int64_t to, TAreaStatus status) {
    // The old statuses have to be read before Set replaces them. A 512-byte area going from
    // NonTrimmed to Bad takes 512 off m_left, to NonScraped changes nothing, and from Bad back to
    // NonTrimmed adds 512.
    for (const TArea& area : m_map.AreasWithin(from, to))
        m_left +=
            (Waiting(status) ? 1 : 0) * area.Size() - (Waiting(area.status) ? 1 : 0) * area.Size();
    m_map.Set(from, to, status);
    m_map.position = to;
    ShowBlocks(from, to);
}

void Rescue::ShowProgress() {
    // Bad sectors count as progress, since no pass but a retry reads them again.
    m_context.view.SetProgress((m_map.Size() - m_left) / kProgressUnit);
    m_context.view.ProcessMessages();
}

// Called only once a pass has found areas to work on, so passes with nothing to do are not
// counted. The phase and pass are set before the checkpoint, so that the map saved there already
// names the new pass.
void Rescue::StartPhase(TRescuePhase phase, int pass) {
    m_map.phase = phase;
    m_map.pass = pass;
    ++m_passesRun;
    m_checkpoint(true);
}

Rescue::TReadEnd Rescue::ReadPiece(int64_t from, int64_t to) {
    const TReadEnd read = ReadInto(m_buffer.data(), from, to);
    if (read != TReadEnd::Read)
        return read;
    // With sectors of 512 bytes, a piece from 700 was read from 512 on, so its data starts 188
    // bytes into the buffer.
    return Keep(from, to, m_sink(m_buffer.data() + (from - SectorDown(from)), from, to - from));
}

Rescue::TReadEnd Rescue::ReadInto(uint8_t* buffer, int64_t from, int64_t to) {
    // Looked at before the device is touched, so a stop costs at most the read already under way.
    if (m_context.state.StopRequested) {
        m_end = TRescueEnd::Stopped;
        return TReadEnd::Stop;
    }
    const int64_t alignedFrom = SectorDown(from);
    // The piece [700, 1300) is read as [512, 1536). Because of to - 1, a piece that ends at 1024
    // does not pull in the sector after it.
    const int64_t alignedTo = std::min(SectorDown(to - 1) + m_settings.sectorSize, m_map.Size());
    const uint64_t started = m_context.clock.NowUs();
    const int64_t length = alignedTo - alignedFrom;
    const TTransfer read = m_target.ReadAt(alignedFrom, buffer, length);
    const uint64_t elapsed = m_context.clock.NowUs() - started;
    const TTransferOutcome outcome = ClassifyTransfer(m_target, read, length);
    if (outcome == TTransferOutcome::Done) {
        m_context.state.ReadSpeed = m_speed.Add(read.count, elapsed);
        return TReadEnd::Read;
    }
    if (outcome == TTransferOutcome::Stop) {
        // Also kept as a stop request in the shared state, so that later reads end at once as
        // well.
        m_context.state.StopRequested = true;
        m_end = TRescueEnd::Stopped;
        return TReadEnd::Stop;
    }
    if (outcome == TTransferOutcome::DeviceGone) {
        // Where the device went shows red; the map keeps the piece to be read later.
        m_context.driveMap.BlockAt(to).SetColor(PhysicalError);
        Report(DeviceGoneFailure(TFailure::Read, from, to, read.error, m_target), m_result,
               m_context);
        m_end = TRescueEnd::DeviceGone;
        return TReadEnd::Stop;
    }
    // A short read (the device's end came early) fails the piece as a device error does.
    m_lastReadError = read.error != 0 ? read.error : EIO;
    return TReadEnd::Failed;
}

Rescue::TReadEnd Rescue::Keep(int64_t from, int64_t to, int sinkError) {
    if (sinkError != 0) {
        // The piece is left unmarked, so the map does not claim data that the image refused.
        Report(ChunkFailure(TFailure::ImageWrite, -1, -1, sinkError), m_result, m_context);
        m_end = TRescueEnd::WriteFailed;
        return TReadEnd::Stop;
    }
    // Marked before the checkpoint, so that a map saved there includes this piece.
    Mark(from, to, TAreaStatus::Finished);
    m_checkpoint(false);
    ShowProgress();
    return TReadEnd::Read;
}

TRescueEnd Rescue::Copy() {
    const std::vector<TArea> untried = m_map.AreasOf(TAreaStatus::NonTried);
    if (untried.empty())
        return TRescueEnd::Done;
    StartPhase(TRescuePhase::Copying, 1);
    // Each piece goes into the image while the next one is read into the other buffer;
    // it counts as finished (in the map, on the drive map, in a map file) only once the
    // image took it, and pieces are settled in order.
    AlignedBuffer spare(m_buffer.size());
    uint8_t* buffers[2] = {m_buffer.data(), spare.data()};
    int next = 0;
    SinkBehind behind(m_sink);
    struct {
        int64_t from = 0, to = 0;
        bool inFlight = false;
    } writing;
    // Waits for the piece the sink still has, if any, and marks it. False means that the image
    // failed and m_end is set.
    const auto settle = [&] {
        if (!writing.inFlight)
            return true;
        writing.inFlight = false;
        return Keep(writing.from, writing.to, behind.Wait()) == TReadEnd::Read;
    };
    for (const TArea& area : untried) {
        for (int64_t at = area.from; at < area.to;) {
            // Chunks end on a sector where they can, so that the next one starts on one.
            int64_t end = SectorDown(at + m_settings.chunkSize);
            if (end <= at)
                end = at + m_settings.chunkSize;
            end = std::min(end, area.to);
            const TReadEnd read = ReadInto(buffers[next], at, end);
            // Settled before the new read's result is looked at, so a piece already handed to the
            // sink is still recorded when that read ended in a stop. If the image failed too, its
            // error becomes the reason returned.
            if (!settle())
                return m_end;
            if (read == TReadEnd::Stop)
                return m_end;
            if (read == TReadEnd::Read) {
                behind.Start(buffers[next] + (at - SectorDown(at)), at, end - at);
                writing = {at, end, true};
                // The sink still uses this buffer, so the next read goes into the other one. After
                // a failed read nothing was handed over, and the same buffer is used again.
                next ^= 1;
                // A stop asked for meanwhile is taken before the next read, as it would
                // be had this piece been settled at once.
                m_context.view.ProcessMessages();
            } else {
                Mark(at, end, TAreaStatus::NonTrimmed);
                m_checkpoint(false);
                ShowProgress();
            }
            at = end;
        }
    }
    // The last piece read is still with the sink when the loop ends.
    return settle() ? TRescueEnd::Done : m_end;
}

// For an area [0, 4096) of 512-byte sectors with bad ones at 1024 and 2560, the forward reads stop
// with front at 1536 and the backward reads with back at 2560. Those two sectors become Bad, and
// [1536, 2560) is left for scraping.
TRescueEnd Rescue::Trim(const TArea& area) {
    // Forwards from the leading edge until a sector fails...
    int64_t front = area.from;
    while (front < area.to) {
        const int64_t end = std::min(SectorEnd(front), area.to);
        const TReadEnd read = ReadPiece(front, end);
        if (read == TReadEnd::Stop)
            return m_end;
        if (read == TReadEnd::Failed) {
            Mark(front, end, TAreaStatus::Bad);
            front = end;
            break;
        }
        front = end;
    }
    // Either the whole area was read or its last sector was the one that failed; nothing is left
    // to approach from behind.
    if (front >= area.to)
        return TRescueEnd::Done;
    // ... then backwards from the trailing edge until one fails.
    int64_t back = area.to;
    while (back > front) {
        // back is exclusive, hence back - 1. Holding the start to front keeps this loop from
        // reading again what the forward one has dealt with.
        const int64_t begin = std::max(SectorDown(back - 1), front);
        const TReadEnd read = ReadPiece(begin, back);
        if (read == TReadEnd::Stop)
            return m_end;
        if (read == TReadEnd::Failed) {
            Mark(begin, back, TAreaStatus::Bad);
            back = begin;
            break;
        }
        back = begin;
    }
    if (front < back)
        Mark(front, back, TAreaStatus::NonScraped);
    m_checkpoint(false);
    return TRescueEnd::Done;
}

// Unlike trimming, goes on after a failed sector, so that each one left is tried once.
TRescueEnd Rescue::Scrape(const TArea& area) {
    for (int64_t at = area.from; at < area.to;) {
        const int64_t end = std::min(SectorEnd(at), area.to);
        const TReadEnd read = ReadPiece(at, end);
        if (read == TReadEnd::Stop)
            return m_end;
        if (read == TReadEnd::Failed) {
            Mark(at, end, TAreaStatus::Bad);
            // Keep makes the checkpoint for a sector that was read; a failed one needs its own.
            m_checkpoint(false);
        }
        at = end;
    }
    return TRescueEnd::Done;
}

TRescueEnd Rescue::Retry(const TArea& area) {
    for (int64_t at = area.from; at < area.to;) {
        const int64_t end = std::min(SectorEnd(at), area.to);
        // A sector that fails again needs no marking, as it is Bad already; one that reads is
        // marked finished by Keep.
        if (ReadPiece(at, end) == TReadEnd::Stop)
            return m_end;
        at = end;
    }
    return TRescueEnd::Done;
}

TRescueEnd Rescue::TrimAll() {
    const std::vector<TArea> areas = m_map.AreasOf(TAreaStatus::NonTrimmed);
    if (areas.empty())
        return TRescueEnd::Done;
    StartPhase(TRescuePhase::Trimming, 1);
    m_context.view.AppendLog(
        SafeFormat(Translate("tstRescueTrimming",
                             "Trimming %d failed areas: reading them sector by sector from "
                             "their edges."),
                   {static_cast<int64_t>(areas.size())}),
        kLogBlack);
    for (const TArea& area : areas)
        if (const TRescueEnd end = Trim(area); end != TRescueEnd::Done)
            return end;
    return TRescueEnd::Done;
}

TRescueEnd Rescue::ScrapeAll() {
    // Drawn up after trimming has ended, so it holds the stretches trimming left as well as those
    // already in the map when the run began.
    const std::vector<TArea> areas = m_map.AreasOf(TAreaStatus::NonScraped);
    if (areas.empty())
        return TRescueEnd::Done;
    StartPhase(TRescuePhase::Scraping, 1);
    m_context.view.AppendLog(
        SafeFormat(Translate("tstRescueScraping", "Scraping %d bytes: reading each sector once."),
                   {m_map.Total(TAreaStatus::NonScraped)}),
        kLogBlack);
    for (const TArea& area : areas)
        if (const TRescueEnd end = Scrape(area); end != TRescueEnd::Done)
            return end;
    return TRescueEnd::Done;
}

TRescueEnd Rescue::Run() {
    m_end = TRescueEnd::Done;
    // Counted from the map, so a run that resumes an earlier one starts with the progress already
    // made.
    m_left = m_map.Total(TAreaStatus::NonTried) + m_map.Total(TAreaStatus::NonTrimmed) +
             m_map.Total(TAreaStatus::NonScraped);
    m_context.view.SetProgressMax(m_map.Size() / kProgressUnit);
    ShowBlocks(0, m_map.Size());
    ShowProgress();
    // The order matters: copying leaves NonTrimmed areas for trimming, which leaves NonScraped
    // ones for scraping. A pass that finds none returns Done at once.
    for (const auto pass : {&Rescue::Copy, &Rescue::TrimAll, &Rescue::ScrapeAll})
        if (const TRescueEnd end = (this->*pass)(); end != TRescueEnd::Done)
            return end;
    for (int round = 1; round <= m_settings.retries; ++round) {
        // Listed anew in each round, so a sector that read in round 1 is not read again in round
        // 2.
        const std::vector<TArea> bad = m_map.AreasOf(TAreaStatus::Bad);
        if (bad.empty())
            break;
        StartPhase(TRescuePhase::Retrying, round);
        m_context.view.AppendLog(
            SafeFormat(
                Translate("tstRescueRetrying", "Retry %d of %d: reading %d bad bytes again."),
                {int64_t{round}, int64_t{m_settings.retries}, m_map.Total(TAreaStatus::Bad)}),
            kLogBlack);
        for (const TArea& area : bad)
            if (const TRescueEnd end = Retry(area); end != TRescueEnd::Done)
                return end;
    }
    // Reached only when no pass ended early; otherwise the map keeps the phase and position where
    // the run broke off.
    m_map.phase = TRescuePhase::Finished;
    m_map.position = m_map.Size();
    ShowProgress();
    return TRescueEnd::Done;
}

// Works without StartPhase, so the map's phase and pass and the count of passes stay as they were.
TRescueEnd Rescue::SalvageArea(int64_t from, int64_t to) {
    m_end = TRescueEnd::Done;
    m_context.view.AppendLog(SafeFormat(Translate("tstRescueChunkAgain",
                                                  "Reading [%.8xh..%.8xh] again sector by sector."),
                                        {from, to}),
                             kLogBlack);
    Mark(from, to, TAreaStatus::NonTrimmed);
    if (const TRescueEnd end = Trim({{from, to}, TAreaStatus::NonTrimmed}); end != TRescueEnd::Done)
        return end;
    // Trimming leaves at most one stretch unread between its two failed sectors, and that is
    // scraped here straight away.
    for (const TArea& area : m_map.AreasWithin(from, to))
        if (area.status == TAreaStatus::NonScraped)
            if (const TRescueEnd end = Scrape(area); end != TRescueEnd::Done)
                return end;
    return TRescueEnd::Done;
}

}  // namespace drovask
