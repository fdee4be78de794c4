#include "engine/read_stability_test.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/check_placement.h"
#include "engine/chunk_loop.h"
#include "engine/clock.h"
#include "engine/crc32.h"
#include "engine/event_report.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "platform/aligned_buffer.h"
#include "platform/target.h"
#include "text/translate.h"

namespace drovask {

namespace {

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

// The chunk being checked and three read ahead of it. A chunk's check waits for the
// lines that the device's copy has just written; with more chunks under way the next
// reads need not wait for it (on a RAM-backed loop device two dd reads took, in the
// median, 0.92 of the test's time with four, 0.76 with two; bench/README.md).
constexpr int kReadSlots = 4;

uint32_t ChunkCrc(const TReadChunk& chunk) {
    return Crc32Update(chunk.data, static_cast<std::size_t>(chunk.got), 0xFFFFFFFF);
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// The CRC's time per MiB on data in this core's cache: the best of a few rounds over a
// buffer that fits it.
double CachedCrcUsPerMiB() {
    std::vector<uint8_t> data(256 * 1024, 0x5A);
    double best = 0;
    uint32_t crc = 0xFFFFFFFF;
    for (int round = 0; round < 4; ++round) {
        const auto start = std::chrono::steady_clock::now();
        crc = Crc32Update(data.data(), data.size(), crc);
        const double us = MicrosecondsSince(start);
        if (round > 0 && (best == 0 || us < best))
            best = us;
        data[static_cast<std::size_t>(round)] = static_cast<uint8_t>(crc);  // keeps each round
    }
    return best * 1048576.0 / static_cast<double>(data.size());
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
    const int64_t chunkSize =
        BeginStreaming(context, ioUnit, size, firstPass ? Translate("tstReading", "Reading") : "");
    AlignedBuffer buffer(static_cast<std::size_t>(chunkSize) * kReadSlots);
    ChunkLoop loop(size, chunkSize, result, context);
    const std::unique_ptr<CheckPlacement> placement =
        CheckPlacement::ForThisThread(CachedCrcUsPerMiB());
    // Every good chunk of a phase is fed into the CRC of the whole target; a changed
    // chunk marks every block it touches, which stays marked for the phase.
    const auto readAll = [&](uint32_t& crc, TColor goodColor,
                             const std::function<bool(const TReadChunk&, uint32_t)>& changed) {
        TReadSteps steps;
        steps.failureEndsPass = true;
        steps.keepChangedBlocks = true;
        steps.check = [&](const TReadChunk& chunk) -> TChunkVerdict {
            // One pass over the data: the whole CRC goes on from the chunk's.
            const auto start = std::chrono::steady_clock::now();
            const uint32_t chunkCrc = ChunkCrc(chunk);
            placement->Checked(chunk.got, MicrosecondsSince(start));
            crc = Crc32Combine(crc, chunkCrc, chunk.got);
            return {changed(chunk, chunkCrc) ? LogicalError : goodColor, std::nullopt};
        };
        loop.ReadPhase(*handle, buffer.data(), steps, kReadSlots);
    };

    if (firstPass) {
        reference.wholeCrc = 0xFFFFFFFF;
        reference.chunkSize = chunkSize;
        // Reserved once: growing by doubling would hold up to twice the 4 bytes per chunk.
        reference.chunkCrcs = std::vector<uint32_t>();
        reference.chunkCrcs.reserve(static_cast<std::size_t>((size + chunkSize - 1) / chunkSize));
        view.SetProgressMax(size / kProgressUnit * 2);
        view.SetProgress(0);
        view.ProcessMessages();
        readAll(reference.wholeCrc, Read, [&reference](const TReadChunk&, uint32_t chunkCrc) {
            reference.chunkCrcs.push_back(chunkCrc);
            return false;
        });
    } else {
        view.SetProgressMax(size / kProgressUnit);
        view.SetProgress(0);
        view.ProcessMessages();
    }

    // Chunks are placed only against a reference of the same chunks.
    const bool placeable = reference.chunkSize == chunkSize;
    ChangedRanges changed;
    uint32_t verifyCrc = 0xFFFFFFFF;
    if (!context.state.StopRequested && result.Status == trOk) {
        map.ResetBlocks();
        view.SetLabel(TLabel::Stage, Translate("tstVerifying", "Verifying"));
        view.ProcessMessages();
        readAll(verifyCrc, Verified, [&](const TReadChunk& chunk, uint32_t chunkCrc) {
            const auto i = static_cast<std::size_t>(chunk.offset / chunkSize);
            if (!placeable || i >= reference.chunkCrcs.size() || reference.chunkCrcs[i] == chunkCrc)
                return false;
            changed.Add(chunk.offset, chunk.offset + chunk.got);
            return true;
        });
    }

    if (result.Status != trOk)
        return;  // the read that failed is the pass's result
    if (context.state.StopRequested) {
        result.Status = trInterrupted;
    } else if (verifyCrc != reference.wholeCrc || !changed.Empty()) {
        // A changed chunk whose change left the whole CRC as it was is a change all the same.
        Report(ChunkFailure(TFailure::Crc, -1, -1), result, context);
        for (const auto& [from, to] : changed.Ranges())
            Report(ChunkFailure(TFailure::Crc, from, to), result, context);
    }
}

}  // namespace drovask
