/*
 * Simulates a faulty disk by laying delays, errors, altered bytes and disappearance over a backing
 * storage. A transfer is cut at the disk's end, throttled, checked against the vanish limit and
 * the failing ranges, and only then mapped onto storage cells. Successful transfers add to a byte
 * count, which in turn decides when the disk vanishes.
 */
#include "tools/faultdisk/faulty_disk.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace drovask::faultdisk {

namespace {

// The disk's faults as the options name them.
faults::FaultModel ModelOf(const DiskOptions& options) {
    faults::FaultModel model;
    model.readFail = options.readFail;
    model.writeFail = options.writeFail;
    model.unstable = options.unstable;
    model.capacity = {options.capacity, options.pastCapacity, options.wrapPeriod};
    return model;
}

}  // namespace

// m_flaky is a copy of the configured ranges because its failure counts run down as reads fail.
FaultyDisk::FaultyDisk(const DiskOptions& options, std::unique_ptr<Storage> storage)
    : m_options(options),
      m_model(ModelOf(options)),
      m_storage(std::move(storage)),
      m_throttle(options.speed),
      m_unstable(options.unstable),
      m_flaky(options.flaky) {}

std::uint64_t FaultyDisk::StorageSize(const DiskOptions& options) {
    return ModelOf(options).capacity.Cells(options.size);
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

// The loop does not stop at the first match: a read across two flaky ranges uses up one failure of
// each, though it fails only once.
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
    // The transfer that would cross the limit fails as a whole. With a limit of 1000 and 900 bytes
    // done, 100 more still pass, while 200 make the disk vanish. m_vanished is never reset, so
    // smaller transfers fail afterwards too.
    if (m_options.vanishAfter && m_transferred + length > *m_options.vanishAfter)
        m_vanished = true;
    return !m_vanished;
}

long FaultyDisk::Read(std::uint64_t offset, unsigned char* data, std::size_t length) {
    Delay();
    // This check must come before the subtraction below, which would wrap for an offset past the
    // end.
    if (offset >= m_options.size || length == 0)
        return 0;
    length = std::min<std::uint64_t>(length, m_options.size - offset);
    m_throttle.Wait(false, offset, length);
    if (!StillThere(length))
        return VanishedError();
    // A permanent fault is tested first, and the short circuit then leaves the flaky counts
    // untouched.
    if (m_model.ReadFails(offset, length) || FlakyFails(offset, length))
        return FailRead(-EIO);
    if (const int error = ReadStorage(offset, data, length); error != 0)
        return error;
    // Runs on the data already read, so unstable bytes change what the host receives and not what
    // is stored.
    m_unstable.Read(offset, data, length);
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
    // Refused before the storage is touched, so a failing write leaves the old contents in place.
    if (m_model.WriteFails(offset, length))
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
    while (length > 0) {
        // The loop advances by this length, so it relies on Stretch returning at least 1 and no
        // more than length.
        const std::size_t n = m_model.capacity.Stretch(offset, length);
        // An offset with no cell behind it reads as zeros and is not an error.
        if (const auto cell = m_model.capacity.Cell(offset); !cell) {
            std::memset(data, 0, n);
        } else if (const int error = m_storage->Read(*cell, data, n); error != 0) {
            return error;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

int FaultyDisk::WriteStorage(std::uint64_t offset, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const std::size_t n = m_model.capacity.Stretch(offset, length);
        // Without a cell the piece is dropped, yet Write still reports the full length. The host
        // can notice the loss only by reading back, when it gets zeros.
        if (const auto cell = m_model.capacity.Cell(offset)) {
            if (const int error = m_storage->Write(*cell, data, n); error != 0)
                return error;
        }
        offset += n;
        data += n;
        length -= n;
    }
    return 0;
}

}  // namespace drovask::faultdisk
