#pragma once
// The command line of drovask-faultdisk: the disk's size, where its bytes live and which
// faults it shows. Parsing is kept apart from FUSE so that every rule is plain code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_range.h"
#include "tools/faults/fault_model.h"

namespace drovask::faultdisk {

using ByteRange = TByteRange;

// A zone of the disk that reads and writes slower than the rest.
struct SlowZone {
    ByteRange range;
    double mbps = 0.0;  // 1 MB = 1048576 bytes, for reading and writing
};

struct SpeedLimits {
    double readMbps = 0.0;  // 0: as fast as the storage
    double writeMbps = 0.0;
    unsigned latencyUs = 0;  // added to every transfer
    std::vector<SlowZone> slowZones;

    bool Any() const {
        return readMbps > 0 || writeMbps > 0 || latencyUs > 0 || !slowZones.empty();
    }
};

using PastCapacity = faults::PastCapacity;

// How the disk looks once it vanished: failing (every transfer fails with EIO, the file
// stays), unplugged (EIO, and the file leaves the directory, as a device node does when
// its device is pulled out) or without its medium (every transfer fails with ENOMEDIUM).
enum class VanishMode { Failing, Unplugged, NoMedium };

struct DiskOptions {
    std::string mountDir;
    std::uint64_t size = 0;
    std::string backingFile;  // empty: the bytes are kept in memory
    std::vector<ByteRange> readFail;
    std::vector<ByteRange> writeFail;
    std::vector<ByteRange> unstable;
    std::optional<std::uint64_t> capacity;
    PastCapacity pastCapacity = PastCapacity::Lose;
    // Wrap only: offsets go modulo this period (above the capacity) and the cells of
    // [capacity, period) are lost, as on a fake whose address lines stop above its flash.
    std::optional<std::uint64_t> wrapPeriod;
    unsigned delayMs = 0;
    // Extra sleep of every read that fails (a touched --read-fail or --flaky range), as a
    // dying card takes its time before it gives up on a sector.
    unsigned failDelayMs = 0;
    // Reads touching range fail with EIO until failures of them have failed; later ones read.
    struct Flaky {
        ByteRange range;
        unsigned failures = 0;
    };
    std::vector<Flaky> flaky;
    std::optional<std::uint64_t> vanishAfter;
    VanishMode vanishAs = VanishMode::Failing;
    // Once this many bytes have been transferred, every transfer hangs until its caller
    // gets a signal, and then fails with EINTR.
    std::optional<std::uint64_t> hangAfter;
    // With hangAfter: only this many transfers hang; the later ones go through (a transfer
    // that a signal can wake once, as a slow request of a healthy device).
    std::optional<unsigned> hangCount;
    SpeedLimits speed;
};

struct ParseResult {
    std::optional<DiskOptions> options;  // set when the command line was good
    std::string error;                   // otherwise what is wrong with it
    bool helpRequested = false;
};

// A plain number or one with a K, M or G suffix (powers of 1024).
std::optional<std::uint64_t> ParseByteCount(const std::string& text);
// "A-B" with byte counts A < B.
std::optional<ByteRange> ParseByteRange(const std::string& text);

// The options of the disk's speed (--read-mbps, --write-mbps, --latency-us, --slow-zone):
// the error of a bad value, empty when it was taken into limits.
bool IsSpeedOption(const std::string& argument);
std::string ParseSpeedOption(const std::string& argument, const std::string& value,
                             SpeedLimits& limits);
// The error of a slow zone past the disk's end, or empty.
std::string CheckSpeedLimits(const SpeedLimits& limits, std::uint64_t size);

ParseResult ParseArguments(const std::vector<std::string>& arguments);

std::string UsageText(const std::string& program);

}  // namespace drovask::faultdisk
