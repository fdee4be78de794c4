#pragma once
#include <chrono>
#include <cstdint>

namespace drovask {

// Milliseconds of a monotonic clock; 64 bits so that a run of months never wraps.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
};

class SteadyClock : public Clock {
  public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace drovask
