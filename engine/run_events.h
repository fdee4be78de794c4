#pragma once
// What happens in a run, as data: passes, failed chunks, questions and the result.
// Every failure is an event before it is a line: the log lines, the error counts
// and the action's result are made from these events (engine/event_report.h), and
// a view sees each one through RunView::OnEvent (a run report, a test).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/capacity_kind.h"
#include "engine/run_view.h"
#include "engine/speed_check.h"
#include "engine/speed_series.h"
#include "engine/test_result.h"

namespace drovask {

enum class TRunEventType {
    PassStart,    // pass
    PassEnd,      // pass, status, errors, bytes moved, speeds and duration (of the pass)
    ChunkFailed,  // failure and what it found
    Question,     // text, caption, answer
    Result,       // status, message, errors (of the run)
    Capacity,     // the capacity probe's finding: kind, usable and announced size, duration
    SpeedSeries,  // the speed of each stretch of the target over the run: speeds, stretch
    SpeedCheck,   // the speed check's figures and verdict: speedCheck, classes
    Rescue,       // what a save could read: the bytes of each area status, passes, map file
};

// The bytes of a rescue's map by status (images/rescue_map.h).
struct TRescueTotals {
    int64_t finished = 0;
    int64_t nonTried = 0;
    int64_t nonTrimmed = 0;
    int64_t nonScraped = 0;
    int64_t bad = 0;
    int64_t badAreas = 0;
    int32_t passes = 0;   // passes that read something
    std::string mapFile;  // empty: none was kept
    bool operator==(const TRescueTotals&) const = default;
};

enum class TFailure {
    Read,        // the target could not be read over [from, to)
    Write,       // the target could not be written over [from, to)
    Mismatch,    // read back, [from, to) holds other data than was written
    Crc,         // the data read differ from the first reading (from < 0: the whole target)
    Flush,       // the target's cache could not be written out
    ImageRead,   // the image file could not be read (error 0: it ended early)
    ImageWrite,  // the image file could not be written
};

// What the capacity probe, which keeps the device's data, was doing when a chunk failed.
enum class TProbeStep {
    None,     // not the probe: the failure is counted as every other
    Backup,   // reading the data to keep it: nothing was written, the probe ends
    Probe,    // writing, flushing or reading its tags: the probe ends
    Restore,  // putting the data back: [from, to) no longer holds what it held
};

struct TRunEvent {
    TRunEventType type = TRunEventType::ChunkFailed;

    // ChunkFailed.
    TFailure failure = TFailure::Read;
    int64_t from = -1;  // the byte range, [from, to); -1 where it has none
    int64_t to = -1;
    int64_t at = -1;        // the first differing byte, -1 where there is none
    int expected = -1;      // the byte written there, -1 where there is none
    int found = -1;         // the byte read there, -1 where there is none
    int error = 0;          // the system's error code, 0 where there is none
    int64_t got = -1;       // a read that ends the pass: bytes read, -1 when it failed
    bool endsPass = false;  // the failure ends the pass rather than being counted
    // Read, Write, Flush: the failure showed the device gone (engine/device_gone.h); it
    // ends the run rather than being counted.
    bool deviceGone = false;
    std::string device;      // deviceGone: the device's node or file
    int64_t badSectors = 0;  // the capacity check: bad sectors in the range
    std::string finding;     // the capacity check: what the first bad sector held
    TProbeStep probeStep = TProbeStep::None;
    // Mismatch: the later write that changed [from, to), which held what it should before
    // (the speed check on a device that keeps two addresses in one place); -1: none.
    int64_t changedByFrom = -1;
    int64_t changedByTo = -1;

    // PassStart, PassEnd.
    int32_t pass = 0;  // 1 for the first pass
    // PassEnd: whether the log says "Pass #n completed" (an action that tests nothing,
    // such as a partition table write, has no pass to tell of).
    bool passLine = true;

    // PassEnd: what the pass moved through the target, its average speeds (MB/s,
    // 1 MB = 1048576 bytes) and how long it took (Capacity: how long the probe took).
    int64_t bytesRead = 0;
    int64_t bytesWritten = 0;
    double readSpeed = 0.0;
    double writeSpeed = 0.0;
    uint64_t durationMs = 0;

    // PassEnd, Result.
    uint8_t status = trOk;
    int64_t errors = 0;
    std::string message;

    // Capacity: what the device is, and the sizes in bytes (wrapPeriod 0: no address wraps).
    TCapacityKind capacity = ckGood;
    int64_t usableSize = 0;
    int64_t announcedSize = 0;
    int64_t wrapPeriod = 0;

    // Rescue.
    TRescueTotals rescue;

    // SpeedSeries: the stretches in which something moved, and the stretch's size in bytes.
    std::vector<TSpeedPoint> speeds;
    int64_t stretch = 0;

    // SpeedCheck: the figures, the classes they meet and miss (in the table's order), and
    // what the card claims: cardBus "sd-host", "usb" or "other"; claimed, the classes its
    // register names, when it could be read (claimKnown).
    TSpeedCheckReport speedCheck;
    std::vector<std::string> classesMet;
    std::vector<std::string> classesMissed;
    std::string cardBus;
    bool claimKnown = false;
    std::vector<std::string> classesClaimed;
    std::vector<std::string> claimsMissed;

    // Question.
    std::string text;
    std::string caption;
    TMsgAnswer answer = TMsgAnswer::Ok;

    bool operator==(const TRunEvent&) const = default;
};

// Events of the common kinds.
TRunEvent ChunkFailure(TFailure failure, int64_t from, int64_t to, int error = 0);
TRunEvent MismatchAt(int64_t from, int64_t to, int64_t at, uint8_t expected, uint8_t found);
// A failure of the capacity probe; one before the restore ends the probe.
TRunEvent ProbeFailure(TProbeStep step, TFailure failure, int64_t from, int64_t to, int error = 0);

}  // namespace drovask
