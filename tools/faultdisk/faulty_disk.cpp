#include "tools/faultdisk/faulty_disk.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace drovask::faultdisk {

namespace {

bool AnyTouches(const std::vector<ByteRange>& ranges, std::uint64_t offset, std::size_t length) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& range) {
        return range.Touches(static_cast<int64_t>(offset), static_cast<int64_t>(length));
    });
}

}  // namespace

FaultyDisk::FaultyDisk(const DiskOptions& options, std::unique_ptr<Storage> storage)
    : m_options(options),
      m_storage(std::move(storage)),
      m_throttle(options.speed),
      m_flaky(options.flaky) {
    for (const ByteRange& range : m_options.unstable) {
        const auto bytes = static_cast<std::uint64_t>(range.Length());
        m_unstable.push_back({range, std::vector<std::uint64_t>((bytes + 63) / 64)});
    }
}

std::uint64_t FaultyDisk::StorageSize(const DiskOptions& options) {
    return options.capacity ? *options.capacity : options.size;
}

// Lose: one period spans the whole disk, so offsets never wrap.
std::uint64_t FaultyDisk::WrapPeriod() const {
    if (!m_options.capacity)
        return m_options.size;
    if (m_options.pastCapacity == PastCapacity::Lose)
        return m_options.size;
    return m_options.wrapPeriod ? *m_options.wrapPeriod : *m_options.capacity;
}

void FaultyDisk::Delay() const {
    if (m_options.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
}

long FaultyDisk::FailRead(long error) const {
    if (m_options.failDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.failDelayMs));
    return error;
}

bool FaultyDisk::FlakyFails(std::uint64_t offset, std::size_t length) {
    bool fails = false;
    for (DiskOptions::Flaky& flaky : m_flaky) {
        if (flaky.failures > 0 && flaky.range.Touches(offset, length)) {
            --flaky.failures;
            fails = true;
        }
    }
    return fails;
}

bool FaultyDisk::StillThere(std::size_t length) {
    if (m_vanished)
        return false;
    if (m_options.vanishAfter && m_transferred + length > *m_options.vanishAfter)
        m_vanished = true;
    return !m_vanished;
}

long FaultyDisk::Read(std::uint64_t offset, unsigned char* data, std::size_t length) {
    Delay();
    if (offset >= m_options.size || length == 0)
        return 0;
    length = std::min<std::uint64_t>(length, m_options.size - offset);
    m_throttle.Wait(false, offset, length);
    if (!StillThere(length))
        return VanishedError();
    if (AnyTouches(m_options.readFail, offset, length) || FlakyFails(offset, length))
        return FailRead(-EIO);
    if (const int error = ReadStorage(offset, data, length); error != 0)
        return error;
    ApplyUnstable(offset, data, length);
    Count(length);
    return static_cast<long>(length);
}

long FaultyDisk::Write(std::uint64_t offset, const unsigned char* data, std::size_t length) {
    Delay();
    if (length == 0)
        return 0;
    if (offset >= m_options.size)
        return -ENOSPC;
    length = std::min<std::uint64_t>(length, m_options.size - offset);
    m_throttle.Wait(true, offset, length);
    if (!StillThere(length))
        return VanishedError();
    if (AnyTouches(m_options.writeFail, offset, length))
        return -EIO;
    if (const int error = WriteStorage(offset, data, length); error != 0)
        return error;
    Count(length);
    return static_cast<long>(length);
}

long FaultyDisk::VanishedError() const {
    return m_options.vanishAs == VanishMode::NoMedium ? -ENOMEDIUM : -EIO;
}

int FaultyDisk::Flush() {
    if (m_vanished)
        return static_cast<int>(VanishedError());
    return m_storage->Flush();
}

// Past the capacity a transfer is cut into pieces that each map onto one stretch of storage.
int FaultyDisk::ReadStorage(std::uint64_t offset, unsigned char* data, std::size_t length) {
    const std::uint64_t real = StorageSize(m_options);
    const std::uint64_t period = WrapPeriod();
    while (length > 0) {
        const std::uint64_t cell = offset % period;
        const bool lost =
            cell >= real || (offset >= real && m_options.pastCapacity == PastCapacity::Lose);
        const std::uint64_t stored = lost ? 0 : cell;
        const std::size_t n = std::min<std::uint64_t>(length, (cell < real ? real : period) - cell);
        if (lost) {
            std::memset(data, 0, n);
        } else if (const int error = m_storage->Read(stored, data, n); error != 0) {
            return error;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

int FaultyDisk::WriteStorage(std::uint64_t offset, const unsigned char* data, std::size_t length) {
    const std::uint64_t real = StorageSize(m_options);
    const std::uint64_t period = WrapPeriod();
    while (length > 0) {
        const std::uint64_t cell = offset % period;
        const bool lost =
            cell >= real || (offset >= real && m_options.pastCapacity == PastCapacity::Lose);
        const std::uint64_t stored = cell;
        const std::size_t n = std::min<std::uint64_t>(length, (cell < real ? real : period) - cell);
        if (!lost) {
            if (const int error = m_storage->Write(stored, data, n); error != 0)
                return error;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

// Each byte keeps its own count, so a read split into several requests, or overlapping
// an earlier one, still sees every byte alternate: first read as stored, second changed.
void FaultyDisk::ApplyUnstable(std::uint64_t offset, unsigned char* data, std::size_t length) {
    for (UnstableRange& unstable : m_unstable) {
        const std::uint64_t begin =
            std::max(offset, static_cast<std::uint64_t>(unstable.range.from));
        const std::uint64_t end =
            std::min(offset + length, static_cast<std::uint64_t>(unstable.range.to));
        for (std::uint64_t at = begin; at < end; ++at) {
            const std::uint64_t index = at - static_cast<std::uint64_t>(unstable.range.from);
            std::uint64_t& word = unstable.readOddTimes[index / 64];
            const std::uint64_t bit = std::uint64_t{1} << (index % 64);
            word ^= bit;
            if ((word & bit) == 0)
                data[at - offset] ^= 0x01;
        }
    }
}

}  // namespace drovask::faultdisk
