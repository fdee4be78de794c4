#pragma once
// An in-memory target that fails chosen ranges, loses or wraps writes past a fake
// capacity, returns unstable bytes or short reads: the faults real drives have.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_range.h"
#include "platform/target.h"
#include "tools/faults/fault_model.h"

namespace drovask::testing {

using PastCapacity = faults::PastCapacity;

using ByteRange = TByteRange;

class MemoryTarget : public Target {
  public:
    explicit MemoryTarget(int64_t size, uint8_t fill = 0);

    // Faults.
    void FailReads(ByteRange range) { m_model.readFail.push_back(range); }
    void FailWrites(ByteRange range) { m_model.writeFail.push_back(range); }
    // With Wrap and a period above the capacity, offsets go modulo the period and the
    // cells of [capacity, period) are lost (a chained fake).
    void SetCapacity(int64_t capacity, PastCapacity mode, int64_t wrapPeriod = 0);
    // Every other read of a byte in the range returns it with its lowest bit flipped.
    void SetUnstable(ByteRange range) {
        m_model.unstable.push_back(range);
        m_unstable.Add(range);
    }
    // A read that crosses offset stops there and returns the bytes before it.
    void ShortReadAt(int64_t offset) { m_shortReadAt = offset; }
    void FailFlush(bool fail) { m_failFlush = fail; }
    // The sectors of the last bytes written answer reads of their addresses with what
    // was written there, whatever the cells kept (a write cache that answers reads);
    // a flush leaves them, as a device may keep a copy of what it has put onto its cells.
    void SetWriteCache(int64_t bytes) { m_cacheBytes = bytes; }
    // A device pulled out: from the first transfer that reaches offset on, every
    // transfer and flush fails with error; nodeStays tells Present() after that.
    void VanishAt(int64_t offset, int error, bool nodeStays = false) {
        m_vanishAt = offset;
        m_vanishError = error;
        m_nodeStays = nodeStays;
    }
    // Likewise once this many transfers (reads and writes) went through.
    void VanishAfterTransfers(int count, int error, bool nodeStays = false) {
        m_vanishAfterTransfers = count;
        m_vanishError = error;
        m_nodeStays = nodeStays;
    }
    // Transfers tried since the device vanished, the first failed one included.
    int TransfersAfterVanishing() const { return m_transfersAfterVanishing; }

    // What Path() names; empty: none.
    std::string path;

    // Called after every transfer (with its offset and length): lets a test press "Stop".
    std::function<void(int64_t offset, int64_t length)> onTransfer;

    std::vector<uint8_t>& Data() { return m_data; }
    int ReadCalls() const { return m_readCalls; }
    int WriteCalls() const { return m_writeCalls; }
    int FlushCalls() const { return m_flushCalls; }
    int64_t LargestTransfer() const { return m_largestTransfer; }

    int64_t Size() const override { return static_cast<int64_t>(m_data.size()); }
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override;
    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override;
    TTransfer Flush() override;
    std::string Path() const override { return path; }
    bool Present() const override { return !m_vanished.value || m_nodeStays; }

  private:
    int64_t Stored(int64_t offset) const;  // where a byte really lives, -1 when lost
    void Cache(int64_t offset, const uint8_t* bytes, int64_t count);
    void AnswerFromCache(int64_t offset, uint8_t* bytes, int64_t count) const;
    void Transferred(int64_t offset, int64_t length);
    // Whether this transfer finds the device gone (VanishAt).
    bool Vanished(int64_t offset, int64_t length);

    std::vector<uint8_t> m_data;
    // The faults as the fault disk has them too: failing ranges, unstable bytes and
    // where the bytes of a counterfeit capacity live.
    faults::FaultModel m_model;
    faults::UnstableBytes m_unstable{{}};
    int64_t m_shortReadAt = -1;
    bool m_failFlush = false;
    int64_t m_vanishAt = -1;
    int m_vanishAfterTransfers = -1;
    int m_vanishError = 0;
    bool m_nodeStays = false;
    // Present() is asked from the run's thread while a background writer transfers;
    // the flag is atomic, and copied by value like the rest of the target.
    struct VanishedFlag {
        std::atomic<bool> value = false;
        VanishedFlag() = default;
        VanishedFlag(const VanishedFlag& other) : value(other.value.load()) {}
        VanishedFlag& operator=(const VanishedFlag& other) {
            value = other.value.load();
            return *this;
        }
    };
    VanishedFlag m_vanished;
    int m_transfersAfterVanishing = 0;
    int m_readCalls = 0, m_writeCalls = 0, m_flushCalls = 0;
    int64_t m_largestTransfer = 0;
    int64_t m_cacheBytes = 0;
    std::map<int64_t, std::vector<uint8_t>> m_cached;  // by sector number
    std::deque<int64_t> m_cacheOrder;                  // oldest first
};

}  // namespace drovask::testing
