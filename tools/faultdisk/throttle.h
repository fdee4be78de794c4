#pragma once
// The speed of the disk: a throughput for reading and one for writing, a latency per
// transfer, and zones that are slower than the rest. Transfers follow one another as on
// one channel: each starts when the one before it is done, so the rates hold however
// many requests the kernel has in flight.
#include <chrono>
#include <cstdint>
#include <vector>

#include "tools/faultdisk/options.h"

namespace drovask::faultdisk {

class Throttle {
  public:
    explicit Throttle(SpeedLimits limits) : m_limits(std::move(limits)) {}

    // How long a transfer of length bytes at offset takes: the latency, and each byte at
    // the rate of the zone it lies in.
    std::chrono::nanoseconds Duration(bool write, std::uint64_t offset, std::size_t length) const;
    // Returns when the transfer would be done on such a disk.
    void Wait(bool write, std::uint64_t offset, std::size_t length);

  private:
    SpeedLimits m_limits;
    std::chrono::steady_clock::time_point m_busyUntil{};
};

}  // namespace drovask::faultdisk
