/*
 * Reads the options that slow the disk down into a SpeedLimits. ParseArguments asks IsSpeedOption
 * first and passes on only the names it accepts, which ParseSpeedOption relies on: what is neither
 * --latency-us nor --slow-zone is read as a rate. A refused value leaves limits as they were.
 * CheckSpeedLimits comes last, since it needs the size.
 */
#include <cmath>
#include <cstdlib>

#include "tools/faultdisk/options.h"

namespace drovask::faultdisk {

namespace {

constexpr unsigned kMaxLatencyUs = 10000000;

// A positive rate in MB/s, a decimal point allowed.
std::optional<double> ParseRate(const std::string& text) {
    // strtod would also take signs, exponents, hexadecimal, inf and nan; the filter leaves it
    // plain digits and dots.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double rate = std::strtod(text.c_str(), &end);
    // The end test refuses 1.2.3, where strtod stops at the second dot. A rate of 0 is refused
    // since SpeedLimits uses 0 for no limit.
    if (end != text.c_str() + text.size() || !std::isfinite(rate) || rate <= 0 || rate > 1e7)
        return std::nullopt;
    return rate;
}

}  // namespace

bool IsSpeedOption(const std::string& argument) {
    return argument == "--read-mbps" || argument == "--write-mbps" || argument == "--latency-us" ||
           argument == "--slow-zone";
}

std::string ParseSpeedOption(const std::string& argument, const std::string& value,
                             SpeedLimits& limits) {
    if (argument == "--latency-us") {
        const auto count = ParseByteCount(value);
        // Only digits may pass, so the suffixes ParseByteCount knows are refused here.
        if (!count || value.find_first_not_of("0123456789") != std::string::npos ||
            *count > kMaxLatencyUs)
            return "--latency-us: '" + value + "' is not a number of microseconds from 0 to " +
                   std::to_string(kMaxLatencyUs);
        limits.latencyUs = static_cast<unsigned>(*count);
        return {};
    }
    if (argument == "--slow-zone") {
        const std::size_t colon = value.rfind(':');
        const auto range =
            colon == std::string::npos ? std::nullopt : ParseByteRange(value.substr(0, colon));
        const auto rate =
            colon == std::string::npos ? std::nullopt : ParseRate(value.substr(colon + 1));
        if (!range || !rate)
            return "--slow-zone: '" + value +
                   "' is not A-B:MBPS (a byte range with A smaller than B, and a rate above 0)";
        // Throttle::Duration adds up the shares of all zones a transfer meets, so a byte in two
        // zones would be charged twice.
        for (const SlowZone& zone : limits.slowZones)
            if (zone.range.Touches(range->from, range->Length()))
                return "--slow-zone: '" + value + "' overlaps another slow zone";
        limits.slowZones.push_back({*range, *rate});
        return {};
    }
    const auto rate = ParseRate(value);
    if (!rate)
        return argument + ": '" + value + "' is not a rate in MB/s above 0";
    (argument == "--read-mbps" ? limits.readMbps : limits.writeMbps) = *rate;
    return {};
}

std::string CheckSpeedLimits(const SpeedLimits& limits, std::uint64_t size) {
    for (const SlowZone& zone : limits.slowZones)
        if (zone.range.to > static_cast<int64_t>(size))
            return "--slow-zone " + std::to_string(zone.range.from) + "-" +
                   std::to_string(zone.range.to) + " reaches past the end of the disk (" +
                   std::to_string(size) + " bytes)";
    return {};
}

}  // namespace drovask::faultdisk
