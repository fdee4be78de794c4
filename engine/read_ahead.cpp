#include "engine/read_ahead.h"

#include <algorithm>

#include "engine/clock.h"
#include "platform/target.h"

namespace drovask {

ReadAhead::ReadAhead(Target& target, int64_t size, int64_t chunkSize, uint8_t* buffer, Clock& clock)
    : m_target(target), m_size(size), m_chunkSize(chunkSize), m_buffer(buffer), m_clock(clock) {
    m_reader = std::thread([this] { ReadLoop(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
    m_reader.join();
}

TReadChunk ReadAhead::Next() {
    std::unique_lock lock(m_mutex);
    const int64_t index = m_requested++;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_read > index; });
    return m_slots[index % 2];
}

void ReadAhead::ReadLoop() {
    const int64_t count = ChunkCount();
    bool lastFailed = false;
    for (int64_t index = 0; index < count; ++index) {
        {
            // Chunk index may be read once the caller has finished with index - 2,
            // which it says by asking for index - 1; after a failure only on request.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_cancelled || (lastFailed ? m_requested > index : m_requested >= index);
            });
            if (m_cancelled)
                return;
        }
        TReadChunk chunk;
        chunk.offset = index * m_chunkSize;
        chunk.length = std::min(m_chunkSize, m_size - chunk.offset);
        chunk.data = m_buffer + (index % 2) * m_chunkSize;
        const uint64_t started = m_clock.NowUs();
        chunk.got = m_target.Seek(chunk.offset)
                        ? m_target.Read(const_cast<uint8_t*>(chunk.data), chunk.length)
                        : -1;
        chunk.elapsedUs = std::max<uint64_t>(m_clock.NowUs() - started, 1);
        if (chunk.got != chunk.length)
            chunk.error = m_target.LastError();
        lastFailed = chunk.got != chunk.length;
        {
            std::lock_guard lock(m_mutex);
            m_slots[index % 2] = chunk;
            m_read = index + 1;
        }
        m_changed.notify_all();
    }
}

}  // namespace drovask
