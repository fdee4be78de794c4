#include "tests/support/memory_target.h"

#include <algorithm>
#include <cstring>

namespace drovask::testing {

MemoryTarget::MemoryTarget(int64_t size, uint8_t fill)
    : m_data(static_cast<std::size_t>(size), fill) {}

void MemoryTarget::SetCapacity(int64_t capacity, PastCapacity mode, int64_t wrapPeriod) {
    m_capacity = capacity;
    m_pastCapacity = mode;
    m_wrapPeriod = wrapPeriod;
}

bool MemoryTarget::Seek(int64_t offset) {
    if (offset < 0) {
        m_lastError = EINVAL;
        return false;
    }
    m_position = offset;
    return true;
}

int64_t MemoryTarget::Stored(int64_t offset) const {
    if (m_capacity < 0 || offset < m_capacity)
        return offset;
    if (m_pastCapacity == PastCapacity::Lose)
        return -1;
    const int64_t cell = offset % (m_wrapPeriod > 0 ? m_wrapPeriod : m_capacity);
    return cell < m_capacity ? cell : -1;
}

void MemoryTarget::Transferred(int64_t offset, int64_t length) {
    m_largestTransfer = std::max(m_largestTransfer, length);
    if (onTransfer)
        onTransfer(offset, length);
}

bool MemoryTarget::Vanished(int64_t offset, int64_t length) {
    if ((m_vanishAt >= 0 && offset + length > m_vanishAt) ||
        (m_vanishAfterTransfers >= 0 && m_readCalls + m_writeCalls > m_vanishAfterTransfers))
        m_vanished = true;
    if (!m_vanished)
        return false;
    ++m_transfersAfterVanishing;
    m_lastError = m_vanishError;
    Transferred(offset, length);
    return true;
}

int64_t MemoryTarget::Read(void* buffer, int64_t length) {
    ++m_readCalls;
    const int64_t offset = m_position;
    if (Vanished(offset, length))
        return -1;
    for (const ByteRange& fault : m_readFaults) {
        if (fault.Touches(offset, length)) {
            m_lastError = EIO;
            Transferred(offset, length);
            return -1;
        }
    }
    int64_t count = std::min<int64_t>(length, Size() - offset);
    if (m_shortReadAt > offset && m_shortReadAt < offset + count)
        count = m_shortReadAt - offset;
    if (count < 0)
        count = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = Stored(offset + i);
        out[i] = at < 0 ? 0 : m_data[static_cast<std::size_t>(at)];
    }
    bool flipped = false;
    for (const ByteRange& range : m_unstable) {
        if (!range.Touches(offset, count))
            continue;
        if (m_unstableReads % 2 == 1) {
            for (int64_t i = std::max(range.from, offset); i < std::min(range.to, offset + count);
                 ++i)
                out[i - offset] ^= 0x01;
        }
        flipped = true;
    }
    if (flipped)
        ++m_unstableReads;
    m_position += count;
    Transferred(offset, length);
    return count;
}

int64_t MemoryTarget::Write(const void* buffer, int64_t length) {
    ++m_writeCalls;
    const int64_t offset = m_position;
    if (Vanished(offset, length))
        return -1;
    for (const ByteRange& fault : m_writeFaults) {
        if (fault.Touches(offset, length)) {
            m_lastError = EIO;
            Transferred(offset, length);
            return -1;
        }
    }
    const int64_t count = std::min<int64_t>(length, Size() - offset);
    if (count <= 0) {
        m_lastError = ENOSPC;
        Transferred(offset, length);
        return -1;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = Stored(offset + i);
        if (at >= 0)
            m_data[static_cast<std::size_t>(at)] = in[i];
    }
    m_position += count;
    Transferred(offset, length);
    return count;
}

bool MemoryTarget::Flush() {
    ++m_flushCalls;
    if (m_vanished) {
        m_lastError = m_vanishError;
        return false;
    }
    if (m_failFlush) {
        m_lastError = EIO;
        return false;
    }
    return true;
}

}  // namespace drovask::testing
