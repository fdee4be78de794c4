/*
 * Makes a transfer last at least as long as the speed limits say: Wait adds its Duration to the
 * end of the transfer before it, kept in m_busyUntil, and sleeps until then.
 */
#include "tools/faultdisk/throttle.h"

#include <algorithm>
#include <thread>

namespace drovask::faultdisk {

namespace {

constexpr double kBytesPerMb = 1048576.0;

double Seconds(std::uint64_t bytes, double mbps) {
    return mbps > 0 ? static_cast<double>(bytes) / (mbps * kBytesPerMb) : 0.0;
}

}  // namespace

// Bytes in a zone go at the zone's rate, the rest at the base rate: a read of 2 MiB with 1 MiB in
// a 1 MB/s zone and 4 MB/s elsewhere takes 1 + 0.25 s, plus the latency.
std::chrono::nanoseconds Throttle::Duration(bool write, std::uint64_t offset,
                                            std::size_t length) const {
    const double baseMbps = write ? m_limits.writeMbps : m_limits.readMbps;
    const std::uint64_t end = offset + length;
    std::uint64_t inZones = 0;
    double seconds = 0.0;
    for (const SlowZone& zone : m_limits.slowZones) {
        const std::uint64_t from = std::max(offset, static_cast<std::uint64_t>(zone.range.from));
        const std::uint64_t to = std::min(end, static_cast<std::uint64_t>(zone.range.to));
        if (from >= to)
            continue;
        inZones += to - from;
        seconds += Seconds(to - from, zone.mbps);
    }
    seconds += Seconds(length - std::min<std::uint64_t>(length, inZones), baseMbps);
    return std::chrono::microseconds(m_limits.latencyUs) +
           std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

void Throttle::Wait(bool write, std::uint64_t offset, std::size_t length) {
    if (!m_limits.Any())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Starting from the later of the two times means an idle spell earns no credit for faster
    // transfers afterwards.
    m_busyUntil = std::max(now, m_busyUntil) + Duration(write, offset, length);
    std::this_thread::sleep_until(m_busyUntil);
}

}  // namespace drovask::faultdisk
