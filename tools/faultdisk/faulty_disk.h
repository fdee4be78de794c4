#pragma once
// The disk as the FUSE file shows it: storage behind a counterfeit capacity, with failing,
// unstable, slow and vanishing transfers laid over it. Offsets are those the host uses.
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/faultdisk/options.h"
#include "tools/faultdisk/storage.h"
#include "tools/faultdisk/throttle.h"
#include "tools/faults/fault_model.h"

namespace drovask::faultdisk {

class FaultyDisk {
  public:
    FaultyDisk(const DiskOptions& options, std::unique_ptr<Storage> storage);

    std::uint64_t Size() const { return m_options.size; }
    // Number of bytes transferred, or a negative errno. A read at or past the end gives 0;
    // a write there gives -ENOSPC; a transfer crossing the end is cut at the end.
    long Read(std::uint64_t offset, unsigned char* data, std::size_t length);
    long Write(std::uint64_t offset, const unsigned char* data, std::size_t length);
    int Flush();

    // Whether a transfer of length bytes must hang now (--hang-after); counts it against
    // --hang-count.
    bool Hangs(std::size_t length) {
        if (!m_options.hangAfter || m_transferred + length <= *m_options.hangAfter)
            return false;
        if (m_options.hangCount && m_hangs >= *m_options.hangCount)
            return false;
        ++m_hangs;
        return true;
    }

    // Whether the disk vanished as an unplugged device does: its file is to leave the
    // directory (--vanish-as unplugged).
    bool Unplugged() const { return m_vanished && m_options.vanishAs == VanishMode::Unplugged; }
    bool CanBeUnplugged() const {
        return m_options.vanishAfter && m_options.vanishAs == VanishMode::Unplugged;
    }

    // Bytes of storage that really exist: the capacity when one is set.
    static std::uint64_t StorageSize(const DiskOptions& options);

  private:
    void Delay() const;
    // A failing read: its error after the --fail-delay-ms sleep.
    long FailRead(long error) const;
    // Whether the read fails on a --flaky range; counts the failure against each such range.
    bool FlakyFails(std::uint64_t offset, std::size_t length);
    // False (and the device is gone for good) once this transfer would pass the limit.
    bool StillThere(std::size_t length);
    // The error of every transfer once the disk vanished.
    long VanishedError() const;
    void Count(std::size_t length) { m_transferred += length; }
    int ReadStorage(std::uint64_t offset, unsigned char* data, std::size_t length);
    int WriteStorage(std::uint64_t offset, const unsigned char* data, std::size_t length);

    DiskOptions m_options;
    faults::FaultModel m_model;
    std::unique_ptr<Storage> m_storage;
    Throttle m_throttle;
    faults::UnstableBytes m_unstable;
    std::vector<DiskOptions::Flaky> m_flaky;  // failures left per range
    std::uint64_t m_transferred = 0;
    unsigned m_hangs = 0;  // transfers that hung so far
    bool m_vanished = false;
};

}  // namespace drovask::faultdisk
