#pragma once
// The passes of a rescue, driven by its map (images/rescue_map.h): a copying pass reads
// what was not tried in chunks and only marks a chunk that fails, so that the readable
// rest comes first; trimming then reads each failed chunk sector by sector from both of
// its ends inward until a sector fails; scraping reads every sector left between once;
// retries read the bad sectors again. Each sector that reads goes into the image at its
// own offset; only the sectors that never read stay out of it.
#include <cstdint>
#include <functional>

#include "engine/run_state.h"
#include "engine/stream_steps.h"
#include "engine/test_result.h"
#include "images/rescue_map.h"
#include "platform/aligned_buffer.h"

namespace drovask {

class Target;

struct TRescueSettings {
    int64_t chunkSize = 1048576;  // of the copying pass
    int64_t sectorSize = 512;     // the logical sector: trimming, scraping and retries read one
    int retries = 0;              // rounds of reading the bad sectors again
};

enum class TRescueEnd {
    Done,         // every pass ran (bad sectors may be left)
    Stopped,      // a stop request or signal
    DeviceGone,   // the source went away
    WriteFailed,  // the image could not take the data
};

class Rescue {
  public:
    // Writes length bytes read at offset into the image; 0 or the errno.
    using Sink = std::function<int(const uint8_t* data, int64_t offset, int64_t length)>;
    // Called after every read, and with passBegins set when a pass begins: where the map
    // file is kept up to date.
    using Checkpoint = std::function<void(bool passBegins)>;

    Rescue(Target& target, TRescueMap& map, const TRescueSettings& settings, Sink sink,
           Checkpoint checkpoint, TTestResult& result, TActionContext& context);

    // Every pass in turn over what the map says is still to be read.
    TRescueEnd Run();
    // Trims and scrapes one failed area at once (a compressed image, which is written in
    // order, cannot wait for the end of the pass).
    TRescueEnd SalvageArea(int64_t from, int64_t to);

    // Passes that read something: 1 copying, 2 trimming, 3 scraping, 4 and on retries.
    int PassesRun() const { return m_passesRun; }
    // The error of the last read that failed (0 when none did).
    int LastReadError() const { return m_lastReadError; }

  private:
    enum class TReadEnd { Read, Failed, Stop };

    TRescueEnd Copy();
    TRescueEnd Trim(const TArea& area);
    TRescueEnd Scrape(const TArea& area);
    TRescueEnd Retry(const TArea& area);
    TRescueEnd TrimAll();
    TRescueEnd ScrapeAll();
    // Reads [from, to) and puts it into the image. Failed: the map is not changed, the
    // caller marks the area. Stop: m_end says why.
    TReadEnd ReadPiece(int64_t from, int64_t to);
    // Reads the sectors of [from, to) into buffer (from lies from - SectorDown(from) into
    // it), with the same results; the map is not changed.
    TReadEnd ReadInto(uint8_t* buffer, int64_t from, int64_t to);
    // After the sink took [from, to) with this result: finished in the map, or the pass
    // ends with the image's write error (Stop).
    TReadEnd Keep(int64_t from, int64_t to, int sinkError);
    int64_t SectorDown(int64_t offset) const;
    // The end of the sector that holds offset, held to the map's size.
    int64_t SectorEnd(int64_t offset) const;
    void Mark(int64_t from, int64_t to, TAreaStatus status);
    void ShowBlocks(int64_t from, int64_t to);
    void ShowProgress();
    void StartPhase(TRescuePhase phase, int pass);

    Target& m_target;
    TRescueMap& m_map;
    TRescueSettings m_settings;
    Sink m_sink;
    Checkpoint m_checkpoint;
    TTestResult& m_result;
    TActionContext& m_context;
    AlignedBuffer m_buffer;
    TransferSpeed m_speed;
    TRescueEnd m_end = TRescueEnd::Done;
    int m_passesRun = 0;
    int m_lastReadError = 0;
    int64_t m_left = 0;  // bytes still to be read in a pass (non-tried, -trimmed, -scraped)
};

}  // namespace drovask
