#pragma once
// The fast probe of the capacity check: finds the real capacity of a counterfeit
// device in seconds by writing a few tagged sectors, and puts the device's data back.
//
// The probe first tags the first sector and reads at the powers of two across the
// announced size: an address decoder that drops high bits wraps one of them onto the
// first sector, which gives the wrap period. Below the wrap (or the announced end)
// the real capacity is found by rounds that each write a set of tagged sectors spread
// over the interval still in doubt and read them back at once: the interval shrinks
// by the number of sectors per round each time, and a span of no more than a 32nd of
// the region is written and read whole. A sector that reads wrong at once is
// bad (a cache only answers with what was written); those that read right are read
// once more at the end, after the region at the start of the device (the
// cache-flush region) was written over them, more than a stick's write cache holds.
// If one of them reads wrong then, the device answered from a cache, and the search
// goes on below it with the region written inside every round. The region, tagged,
// also serves the search for a wrap at any other period (one read every region
// length), made when the device looks genuine or sectors past a bad one read right.
//
// Every sector the probe writes is read into memory first (the region once, each
// round's sectors before the round writes them) and written back at the end, newest
// first, also after a stop, a failed transfer or a vanished device; what could not
// be put back is logged. The memory held is the region plus 512 bytes per probed
// sector (8 MiB and under 800 KiB with the defaults, up to 16 TiB).
//
// Three parts make the probe: the search (engine/capacity_search.h) writes the tags and
// reads them back, through the undo journal (engine/undo_journal.h) that keeps what it
// overwrites; the report (engine/capacity_report.h) turns what the search found, and
// what could not be put back, into the verdict, the usable size and the log.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/capacity_kind.h"
#include "engine/run_state.h"
#include "engine/test_result.h"
#include "platform/byte_range.h"

namespace drovask {

class Target;
class UndoJournalFile;

struct TCapacitySettings {
    // Read before and written back after; off with /DESTRUCTIVE.
    bool keepData = true;
    // Written over the probed sectors before the reads that confirm them: more than a
    // stick's write cache holds. Also the stride of the wrap search.
    int64_t cacheFlushBytes = 8 * 1048576;
    // Sectors of a round that writes the region between its writes and its reads
    // (after a cache answered), and of one that reads them back at once. Each round of
    // the second kind costs only its sectors, so fewer sectors and more rounds cost
    // the least in all; each of the first costs the region.
    int sectorsPerRound = 32;
    int sectorsPerQuickRound = 10;
    // With the data kept: receives what the probe overwrites before each write, so that
    // a probe that is killed leaves a record of it. None: it is kept in memory only.
    UndoJournalFile* journal = nullptr;
};

struct TCapacityReport {
    bool complete = false;  // false: stopped or failed before a verdict
    TCapacityKind kind = ckGood;
    int64_t announcedSize = 0;
    int64_t usableSize = 0;
    int64_t wrapPeriod = 0;  // bytes; 0 when no address wraps
    uint64_t elapsedMs = 0;
    int rounds = 0;
    int64_t backupBytes = 0;             // the most the probe held in memory at once
    int64_t heldBytes = 0;               // the most it really held
    std::vector<TByteRange> unrestored;  // data that could not be put back, in order, merged
};

// The span, in sectors, up to which a round reads back at once writes and reads every
// sector of it in one transfer each way.
int64_t CapacitySectorsTogether(const TCapacitySettings& settings, int64_t size);

// The most memory the probe holds for its backup with these settings on a device
// of this size.
int64_t CapacityBackupBound(const TCapacitySettings& settings, int64_t size);

void CapacityProbe(Target* handle, int64_t size, const TCapacitySettings& settings,
                   TCapacityReport& report, TTestResult& result, TActionContext& context);

}  // namespace drovask
