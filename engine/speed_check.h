#pragma once
// The speed check: how fast the target writes and reads, sequentially and at random,
// measured in about a minute, and so which card classes it meets.
//
// Sequentially, it writes and reads regions spread evenly over the target (8 of 64 MiB
// or 1 % each, whichever is smaller, at least 4 MiB), each in 1 MiB and then in 4 MiB
// transfers, with a flush after each region's writing; the sustained figure is that of
// the slowest region. At random, it reads and writes aligned 4 KiB blocks inside those
// regions (writes in the first 8 MiB of each) for a set time each way, one at a time
// through the target and then with many in flight through a queue of its own.
//
// What it reads back must be what it wrote: each transfer begins with its own offset, and
// after each region the start of every 4 MiB of the earlier regions is read again, so a
// device that keeps two addresses in one place (a fake that wraps) fails the check.
//
// With keepData, the transfers go through the undo journal of engine/undo_journal.h: each
// region is kept before it is written and put back after (the random writes' areas
// likewise, around the random phases), also after a stop or a failed transfer; what could
// not be put back is logged. The memory held is one region, or the random writes' areas
// (64 MiB at most with the defaults); the journal file, when given, holds every record
// until the run removes it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "platform/byte_range.h"

namespace drovask {

class Target;
class UndoJournalFile;

struct TSpeedCheckSettings {
    bool keepData = true;
    // With keepData: the undo journal on disk that receives every record of what the check
    // overwrites before the write (engine/undo_journal_file.h); none: in memory only.
    UndoJournalFile* journal = nullptr;
    int regionCount = 8;
    int64_t regionMaxBytes = 64 * 1048576;
    int64_t regionMinBytes = 4 * 1048576;    // one transfer of the larger size
    int64_t randomWriteBytes = 8 * 1048576;  // of each region
    uint64_t randomPhaseMs = 10000;          // each of the four random phases
    unsigned queueDepth = 32;
};

struct TSequentialFigures {
    double sustainedMBps = 0.0;  // the slowest region's (1 MB = 1048576 bytes)
    int64_t slowestAt = -1;      // where that region starts
    double averageMBps = 0.0;    // over every region's bytes

    bool operator==(const TSequentialFigures&) const = default;
};

struct TTransferFigures {
    int64_t transferBytes = 0;
    TSequentialFigures write, read;

    bool operator==(const TTransferFigures&) const = default;
};

struct TRandomFigures {
    unsigned queueDepth = 1;
    double readIops = -1.0;  // -1: not measured
    double writeIops = -1.0;

    bool operator==(const TRandomFigures&) const = default;
};

struct TSpeedCheckReport {
    bool complete = false;  // false: stopped or failed before every figure was measured
    int64_t regionBytes = 0;
    std::vector<int64_t> regions;        // where each region starts
    TTransferFigures small;              // 1 MiB transfers
    TTransferFigures large;              // 4 MiB transfers: the figures the classes go by
    TRandomFigures single;               // queue depth 1
    TRandomFigures queued;               // the deep queue
    std::string queuedProblem;           // why the deep queue was not measured, when it was not
    std::vector<TByteRange> unrestored;  // not put back, in order, merged

    bool operator==(const TSpeedCheckReport&) const = default;
};

// The regions of a target of this size: where each starts, all of regionBytes. None
// when the target is smaller than one region.
std::vector<int64_t> SpeedRegions(const TSpeedCheckSettings& settings, int64_t size,
                                  int64_t& regionBytes);

void SpeedCheck(Target* handle, int64_t size, uint32_t ioUnit, const TSpeedCheckSettings& settings,
                TSpeedCheckReport& report, TTestResult& result, TActionContext& context);

}  // namespace drovask
