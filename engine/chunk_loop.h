#pragma once
// The loop of every streaming phase: it positions and moves each chunk in order,
// times it for the speed, marks its block on the drive map, shows the progress,
// counts and reports a failed chunk and goes on past it, and ends on a stop. A chunk
// whose failure shows the device gone (engine/device_gone.h) ends the phase and the
// run: no chunk after it is read or written.
// Reading phases read one chunk ahead (engine/read_ahead.h). An action gives only
// what differs per chunk: the data to write, or what to do with the data read.
#include <cstdint>
#include <functional>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/read_ahead.h"
#include "engine/run_events.h"
#include "engine/run_state.h"
#include "engine/stream_steps.h"
#include "engine/test_result.h"
#include "platform/transfer.h"

namespace drovask {

class Target;

// What became of a chunk: its block's colour and, for a bad one, its failure.
struct TChunkVerdict {
    TColor color = Read;
    std::optional<TRunEvent> failure;
};

struct TReadSteps {
    // A chunk read whole. Required.
    std::function<TChunkVerdict(const TReadChunk& chunk)> check;
    // A chunk that could not be read, not by a stop. Default: a read failure over its
    // range, PhysicalError.
    std::function<TChunkVerdict(const TReadChunk& chunk)> failed;
    // After each chunk was shown (the data of a failed one as failed left it): false
    // ends the phase.
    std::function<bool(const TReadChunk& chunk)> use;
    // A failed chunk ends the phase and the pass, as the pass's read error.
    bool failureEndsPass = false;
    // A block that a changed chunk marked LogicalError stays so for the phase, and such
    // a chunk marks every block it touches.
    bool keepChangedBlocks = false;
};

struct TWriteSteps {
    // The data of the chunk at offset, valid until the chunk after the next one is
    // asked for; nullptr ends the phase (the source failed). Required.
    std::function<const uint8_t*(int64_t offset, int64_t length)> fill;
    // Each write runs in a thread of its own while the next chunk is filled.
    bool writeBehind = false;
    // A volume that runs out of space (ENOSPC: something else filled it) ends the
    // phase before that chunk, with a line that says it is no fault of the device. Only
    // for the temporary file, which is the free space of its volume; on an image file or
    // a device it fails the run.
    bool volumeFullEnds = false;
};

struct TPhaseEnd {
    int64_t position = 0;     // the end of the chunks moved or given up
    bool stopped = false;     // a stop signal interrupted a transfer
    bool endedEarly = false;  // a step ended the phase, or a failed read the pass
    bool deviceGone = false;  // a failed chunk showed the device gone (endedEarly too)
};

class ChunkLoop {
  public:
    // Each phase goes over [0, size) in chunks of chunkSize. Progress goes on from
    // phase to phase; speeds run over all phases of the loop.
    ChunkLoop(int64_t size, int64_t chunkSize, TTestResult& result, TActionContext& context);

    // buffer holds the slots chunks of the read-ahead (slots - 1 read ahead of the one
    // in use).
    TPhaseEnd ReadPhase(Target& target, uint8_t* buffer, const TReadSteps& steps, int slots = 2);
    TPhaseEnd WritePhase(Target& target, const TWriteSteps& steps);

    int64_t Size() const { return m_size; }
    void SetSize(int64_t size) { m_size = size; }
    int64_t ChunkSize() const { return m_chunkSize; }
    TTestResult& Result() { return m_result; }
    // Where the phase under way has got to (also after an exception left it).
    int64_t Position() const { return m_position; }

  private:
    // Whether a chunk of this length counts in the speed by position: the short tail of
    // the target moves at the speed of a small transfer, not at that of its place.
    bool WholeChunk(int64_t length) const { return length == m_chunkSize || m_size <= m_chunkSize; }
    void ShowProgress();
    void Mark(int64_t from, int64_t end, TColor color, bool keepChanged);
    // Whether the phase goes on after a write, and if not, why.
    enum class TWriteEnd { Goes, Stop, VolumeFull, Failed, Gone };
    // Marks, times and reports one write as ClassifyTransfer sees it. A full volume ends
    // the phase: quietly with volumeFullEnds, else as the run's failure (the target file
    // cannot be written whole; no fault of the device either).
    TWriteEnd Written(Target& target, int64_t offset, int64_t length, const TTransfer& written,
                      uint64_t elapsedUs, bool volumeFullEnds);

    int64_t m_size;
    const int64_t m_chunkSize;
    TTestResult& m_result;
    TActionContext& m_context;
    TransferSpeed m_readSpeed, m_writeSpeed;
    int64_t m_progressOffset = 0;
    int64_t m_position = 0;
};

}  // namespace drovask
