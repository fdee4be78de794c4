/*
 * Serves reads and writes from a byte vector and bends them by the faults a test has set. A
 * transfer is counted first, then meets its checks in a fixed order: bad arguments, a vanished
 * device, a failing range, and only then the bytes. The capacity model picks the cell of each
 * byte, recently written sectors may cover the cells, and unstable ranges come last. Transfers
 * with valid arguments are reported through Transferred even when they fail.
 */
#include "tests/support/memory_target.h"

#include <algorithm>
#include <cstring>

namespace drovask::testing {

MemoryTarget::MemoryTarget(int64_t size, uint8_t fill)
    : m_data(static_cast<std::size_t>(size), fill) {}

void MemoryTarget::SetCapacity(int64_t capacity, PastCapacity mode, int64_t wrapPeriod) {
    m_model.capacity.capacity = static_cast<uint64_t>(capacity);
    m_model.capacity.pastCapacity = mode;
    m_model.capacity.wrapPeriod =
        wrapPeriod > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(wrapPeriod)) : std::nullopt;
}

int64_t MemoryTarget::Stored(int64_t offset) const {
    const auto cell = m_model.capacity.Cell(static_cast<uint64_t>(offset));
    return cell ? static_cast<int64_t>(*cell) : -1;
}

constexpr int64_t kCacheSector = 512;

void MemoryTarget::Cache(int64_t offset, const uint8_t* bytes, int64_t count) {
    for (int64_t at = offset; at + kCacheSector <= offset + count; at += kCacheSector) {
        const int64_t sector = at / kCacheSector;
        if (at % kCacheSector != 0)
            continue;
        // A sector written again moves to the young end. Were its old entry left in the queue, the
        // sector would be counted twice and that entry would later evict the new copy.
        if (m_cached.count(sector))
            m_cacheOrder.erase(std::find(m_cacheOrder.begin(), m_cacheOrder.end(), sector));
        m_cached[sector].assign(bytes + (at - offset), bytes + (at - offset) + kCacheSector);
        m_cacheOrder.push_back(sector);
        while (static_cast<int64_t>(m_cacheOrder.size()) * kCacheSector > m_cacheBytes) {
            m_cached.erase(m_cacheOrder.front());
            m_cacheOrder.pop_front();
        }
    }
}

void MemoryTarget::AnswerFromCache(int64_t offset, uint8_t* bytes, int64_t count) const {
    // The division rounds down, so a sector that begins before offset is still found: a read of
    // 100 bytes at 700 starts at sector 1 and takes its bytes 188 to 287.
    for (auto it = m_cached.lower_bound(offset / kCacheSector);
         it != m_cached.end() && it->first * kCacheSector < offset + count; ++it) {
        const int64_t from = std::max(offset, it->first * kCacheSector);
        const int64_t to = std::min(offset + count, (it->first + 1) * kCacheSector);
        std::memcpy(bytes + (from - offset), it->second.data() + (from - it->first * kCacheSector),
                    static_cast<std::size_t>(to - from));
    }
}

void MemoryTarget::Transferred(int64_t offset, int64_t length) {
    m_largestTransfer = std::max(m_largestTransfer, length);
    if (onTransfer)
        onTransfer(offset, length);
}

bool MemoryTarget::Vanished(int64_t offset, int64_t length) {
    // The call counters already include this transfer, so a limit of 3 lets three calls pass this
    // test and the fourth finds the device gone. Nothing here clears the flag: later transfers
    // fail whatever their offset.
    if ((m_vanishAt >= 0 && offset + length > m_vanishAt) ||
        (m_vanishAfterTransfers >= 0 && m_readCalls + m_writeCalls > m_vanishAfterTransfers))
        m_vanished.value = true;
    if (!m_vanished.value)
        return false;
    ++m_transfersAfterVanishing;
    Transferred(offset, length);
    return true;
}

TTransfer MemoryTarget::ReadAt(int64_t offset, void* buffer, int64_t length) {
    ++m_readCalls;
    if (offset < 0 || length < 0)
        return {0, EINVAL};
    if (Vanished(offset, length))
        return {0, m_vanishError};
    if (m_model.ReadFails(static_cast<uint64_t>(offset), static_cast<uint64_t>(length))) {
        Transferred(offset, length);
        return {0, EIO};
    }
    int64_t count = std::min<int64_t>(length, Size() - offset);
    // With m_shortReadAt 1000, a read of 1024 bytes at 512 returns 488 bytes and no error; the
    // next read, at 1000, is not cut.
    if (m_shortReadAt > offset && m_shortReadAt < offset + count)
        count = m_shortReadAt - offset;
    if (count < 0)
        count = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = Stored(offset + i);
        out[i] = at < 0 ? 0 : m_data[static_cast<std::size_t>(at)];
    }
    // The cache must come after the cells, since it replaces what they gave, and before the
    // unstable bytes, so that cached answers are flipped too.
    AnswerFromCache(offset, out, count);
    m_unstable.Read(static_cast<uint64_t>(offset), out, static_cast<uint64_t>(count));
    Transferred(offset, length);
    return {count, 0};
}

TTransfer MemoryTarget::WriteAt(int64_t offset, const void* buffer, int64_t length) {
    ++m_writeCalls;
    if (offset < 0 || length < 0)
        return {0, EINVAL};
    if (Vanished(offset, length))
        return {0, m_vanishError};
    if (m_model.WriteFails(static_cast<uint64_t>(offset), static_cast<uint64_t>(length))) {
        Transferred(offset, length);
        return {0, EIO};
    }
    const int64_t count = std::min<int64_t>(length, Size() - offset);
    if (count <= 0) {
        Transferred(offset, length);
        return {0, ENOSPC};
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = Stored(offset + i);
        // A lost byte is dropped but still counts as written, so the caller sees success; only a
        // later read shows a zero, or the cached copy.
        if (at >= 0)
            m_data[static_cast<std::size_t>(at)] = in[i];
    }
    if (m_cacheBytes > 0)
        Cache(offset, in, count);
    Transferred(offset, length);
    // A write that reaches past the end moves what fits and then finds no room.
    return {count, count < length ? ENOSPC : 0};
}

TTransfer MemoryTarget::Flush() {
    ++m_flushCalls;
    if (m_vanished.value)
        return {0, m_vanishError};
    if (m_failFlush)
        return {0, EIO};
    return {};
}

}  // namespace drovask::testing
