#pragma once
// A faulty disk for system tests: the drovask-faultdisk program serves a FUSE file with the
// chosen faults, and the file is attached as a loop device. Everything (loop device, mount,
// process, directories) is undone when the object goes, also when the test fails.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_range.h"
#include "tests/support/loop_device.h"
#include "tools/faults/fault_model.h"

namespace drovask::testing {

using FaultRange = TByteRange;

using PastCapacity = faults::PastCapacity;

struct FaultDiskOptions {
    std::uint64_t size = 0;             // bytes; required
    std::string backingFile;            // empty: the bytes live in the program's memory
    std::vector<FaultRange> readFail;   // reads touching a range fail with EIO
    std::vector<FaultRange> writeFail;  // writes touching a range fail with EIO, nothing stored
    // Every second read of a byte has its lowest bit flipped (the first read is true). udev
    // probes a block device when a descriptor opened for writing on it is closed, and its
    // reads take turns too: write through FilePath() or keep one descriptor open.
    std::vector<FaultRange> unstable;
    std::optional<std::uint64_t> capacity;  // the real capacity, smaller than size
    PastCapacity pastCapacity = PastCapacity::Lose;
    // Wrap only: offsets go modulo this period and [capacity, period) is lost (a chained fake).
    std::optional<std::uint64_t> wrapPeriod;
    unsigned delayMs = 0;      // sleep in every transfer
    unsigned failDelayMs = 0;  // more sleep in every read that fails
    // The first `failures` reads touching range fail with EIO, later ones read it.
    struct Flaky {
        FaultRange range;
        unsigned failures = 1;
    };
    std::vector<Flaky> flaky;
    std::optional<std::uint64_t> vanishAfter;  // total bytes after which every transfer fails
    // How it fails then: with EIO (the file stays), with EIO and the file gone from its
    // directory (a device node that was unplugged), or with ENOMEDIUM.
    enum class Vanish { Failing, Unplugged, NoMedium } vanishAs = Vanish::Failing;
    // Total bytes after which every transfer hangs until its caller gets a signal (then
    // EINTR). Only a process can be interrupted, not a loop device's worker: use FilePath().
    std::optional<std::uint64_t> hangAfter;
    // With hangAfter: only this many transfers hang, the later ones go through.
    std::optional<unsigned> hangCount;
    bool attachLoop = true;  // false: FilePath() only, Device() is empty
    // Where the disk's file is served: empty, a new directory under /tmp; otherwise this one
    // (made when missing), so that a disk made again there is the same device to a run.
    std::string baseDir;
    // Speed limits in MB/s (1 MB = 1048576 bytes; 0: none), a latency added to every
    // transfer, and zones that read and write at a rate of their own.
    double readMbps = 0.0;
    double writeMbps = 0.0;
    unsigned latencyUs = 0;
    struct SlowZone {
        FaultRange range;
        double mbps = 0.0;
    };
    std::vector<SlowZone> slowZones;

    // The program's command line for these options, without the mount directory.
    std::vector<std::string> Arguments() const;
};

class FaultDisk {
  public:
    // Starts the program, waits (bounded) for its file and attaches a loop device.
    // Throws std::runtime_error with the program's own message when any step fails.
    explicit FaultDisk(const FaultDiskOptions& options);
    ~FaultDisk();
    FaultDisk(const FaultDisk&) = delete;
    FaultDisk& operator=(const FaultDisk&) = delete;

    const std::string& Device() const;                          // e.g. /dev/loop5
    const std::string& FilePath() const { return m_filePath; }  // <mount dir>/disk
    const std::string& MountDir() const { return m_mountDir; }
    pid_t ProcessId() const { return m_pid; }
    // How many reads of the disk have reached the program so far. Reads served from the
    // loop device's page cache do not: drop it (DropCaches) before counting.
    std::uint64_t ReadCount() const;
    // Drops the cached blocks of Device(), so that every later read reaches the program.
    void DropCaches() const;
    // Whether the loop device runs with direct I/O on its backing file (losetup --direct-io=on
    // accepted). Either way every O_DIRECT read of Device() reaches the program.
    bool LoopDirectIo() const;
    // Waits (bounded) until a transfer hangs (hangAfter); false when none did in 20 s.
    bool WaitForHang() const;
    // How many transfers have hung so far.
    std::size_t HangCount() const;

  private:
    void WaitForFile(std::uint64_t size);
    void Stop();
    std::string ProgramMessages() const;

    std::string m_baseDir;
    std::string m_mountDir;
    std::string m_filePath;
    std::string m_logPath;
    pid_t m_pid = -1;
    std::unique_ptr<LoopDevice> m_loop;
};

// The program that serves the file; empty when the tools were not built.
std::string FaultDiskProgramPath();
// Empty when a FaultDisk can be made here; otherwise the reason it cannot.
std::string FaultDiskUnavailableReason();
// Whether path is a mount point now (read from /proc/self/mounts).
bool IsMountPoint(const std::string& path);

}  // namespace drovask::testing

// Skips the current test with a clear reason when there is no root, /dev/fuse, loop device
// support or drovask-faultdisk program.
#define DROVASK_REQUIRE_FAULT_DISK()                                                  \
    do {                                                                              \
        const std::string reason_ = ::drovask::testing::FaultDiskUnavailableReason(); \
        if (!reason_.empty())                                                         \
            GTEST_SKIP() << reason_;                                                  \
    } while (0)
