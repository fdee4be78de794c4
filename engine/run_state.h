#pragma once
// The state of a run that both the actions and the window's timer touch.
#include <atomic>
#include <cstdint>
#include <stop_token>

#include "engine/speed_series.h"

namespace drovask {

class Clock;
class RunView;
class TDriveMap;

struct TRunState {
    // Set by "Stop" (or Ctrl-C) from another thread, read between chunks.
    std::atomic<bool> StopRequested{false};
    std::atomic<double> ReadSpeed{0.0};   // MB/s, 1 MB = 1048576 bytes
    std::atomic<double> WriteSpeed{0.0};  // MB/s
    std::atomic<uint64_t> RunStartTick{0};
    // 0 tells the timer to refresh nothing.
    std::atomic<uint64_t> PassStartTick{0};
    // Bytes moved through the run's target so far (run/counting_target.h).
    std::atomic<int64_t> BytesRead{0};
    std::atomic<int64_t> BytesWritten{0};
    // The speed of each stretch of the target. Only the run's own thread touches it.
    TSpeedSeries Speeds;
};

// Everything an action routine reaches outside its target.
struct TActionContext {
    RunView& view;
    TDriveMap& driveMap;
    TRunState& state;
    Clock& clock;
    // The run's own stop request (the run session's): the run driver turns it into
    // StopRequested for as long as the run goes on, also when it came before the run began.
    std::stop_token stop{};
};

}  // namespace drovask
