#pragma once
// Everything an action needs outside its target, recorded for assertions.
#include <atomic>

#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/run_state.h"
#include "tests/support/recording_view.h"

namespace drovask::testing {

// Each reading of the clock moves it on by a fixed step (from any thread).
class SteppingClock : public Clock {
  public:
    explicit SteppingClock(uint64_t stepMs = 2) : m_step(stepMs) {}
    uint64_t NowMs() override { return m_now.fetch_add(m_step) + m_step; }

  private:
    std::atomic<uint64_t> m_now{1000};
    uint64_t m_step;
};

struct EngineHarness {
    RecordingView view;
    TDriveMap driveMap;
    TRunState state;
    SteppingClock clock;
    TActionContext context{view, driveMap, state, clock};

    // The map as the window sets it up, wired to the view as the window's repaint is.
    EngineHarness() {
        driveMap.SetMaxHorizontal(15);
        driveMap.SetMaxVertical(14);
        driveMap.SetMinUnitPerBlock(512);
        driveMap.SetMax(0x20000000);
        driveMap.OnChange = [this](const TDriveMap& map) { view.DriveMapChanged(map); };
    }

    // Presses "Stop" once ProcessMessages has been called n times; a stop of an earlier
    // run is forgotten, as the run driver forgets it when a run starts.
    void StopAfterMessages(int n) {
        state.StopRequested = false;
        view.onProcessMessages = [this, n] {
            if (view.processMessagesCalls >= n)
                state.StopRequested = true;
        };
    }
};

}  // namespace drovask::testing
