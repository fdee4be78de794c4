#pragma once
#include <chrono>
#include <cstdint>

namespace drovask {

// A monotonic clock; 64 bits so that a run of months never wraps. Transfers are
// timed in microseconds: a chunk of a fast device takes well under a millisecond,
// and counting it as a whole one would cap the speed shown at 1 MB per millisecond.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual uint64_t NowUs() { return NowMs() * 1000; }
};

class SteadyClock : public Clock {
  public:
    uint64_t NowMs() override { return NowUs() / 1000; }
    uint64_t NowUs() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace drovask
