/*
 * Reads a range chunk by chunk on a thread of its own, ahead of the consumer that calls Next. The
 * chunks lie in a ring of slots; m_requested counts the consumer's calls and m_read the finished
 * chunks, both under m_mutex, while the reads themselves run without the lock. Next hands the
 * chunks out in order, Finish waits for the end step, and the destructor cancels and joins.
 * Exceptions on the reader thread are kept and thrown again in the consumer's.
 */
#include "engine/read_ahead.h"

#include <algorithm>

#include "engine/clock.h"
#include "platform/target.h"

namespace drovask {

// The reader thread uses target and buffer, so both must outlive this object. The buffer needs
// room for the given number of slots, and for two chunks when slots is less than 2.
ReadAhead::ReadAhead(Target& target, int64_t size, int64_t chunkSize, uint8_t* buffer, Clock& clock,
                     int slots)
    : m_source([&target](uint8_t* data, int64_t offset, int64_t count, int& error) -> int64_t {
          const TTransfer read = target.ReadAt(offset, data, count);
          error = read.error;
          return read.error != 0 ? -1 : read.count;
      }),
      m_size(size),
      m_chunkSize(chunkSize),
      m_slotCount(std::max(slots, 2)),
      m_buffer(buffer),
      m_clock(clock) {
    Start();
}

ReadAhead::ReadAhead(ReadFunction read, EndFunction end, int64_t size, int64_t chunkSize,
                     Clock& clock, int slots)
    : m_source(std::move(read)),
      m_end(std::move(end)),
      m_size(size),
      m_chunkSize(chunkSize),
      m_slotCount(std::max(slots, 2)),
      m_ownBuffer(std::make_unique<AlignedBuffer>(static_cast<std::size_t>(chunkSize) *
                                                  static_cast<std::size_t>(m_slotCount))),
      m_buffer(m_ownBuffer->data()),
      m_clock(clock) {
    Start();
}

void ReadAhead::Start() {
    m_slots = std::make_unique<TReadChunk[]>(static_cast<std::size_t>(m_slotCount));
    m_failures = std::make_unique<std::exception_ptr[]>(static_cast<std::size_t>(m_slotCount));
    m_reader = std::thread([this] { ReadLoop(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_readerWake.notify_one();
    // Cancelling is noticed only between chunks, so the join waits for a read in progress.
    m_reader.join();
}

// Call it at most once for each chunk, as a further call would wait for a chunk that never comes.
// The data of the returned chunk lasts until the following call: with 2 slots, asking for chunk 1
// lets the reader put chunk 2 over chunk 0.
TReadChunk ReadAhead::Next() {
    std::unique_lock lock(m_mutex);
    const int64_t index = m_requested++;
    if (m_readerWaiting) {
        lock.unlock();
        m_readerWake.notify_one();
        lock.lock();
    }
    if (m_read <= index) {
        m_consumerWaiting = true;
        m_consumerWake.wait(lock, [&] { return m_read > index; });
        m_consumerWaiting = false;
    }
    const std::size_t slot = static_cast<std::size_t>(index % m_slotCount);
    if (m_failures[slot])
        std::rethrow_exception(m_failures[slot]);
    return m_slots[slot];
}

// Belongs after the last Next: a reader still waiting for requests sets neither flag, and this
// would not return. Once a chunk has failed it returns without waiting for the remaining ones.
void ReadAhead::Finish() {
    std::unique_lock lock(m_mutex);
    m_consumerWaiting = true;
    m_consumerWake.wait(lock, [&] { return m_done || m_failed; });
    m_consumerWaiting = false;
    if (m_endFailure)
        std::rethrow_exception(m_endFailure);
}

void ReadAhead::ReadLoop() {
    const int64_t count = ChunkCount();
    bool lastFailed = false;
    for (int64_t index = 0; index < count; ++index) {
        {
            // Chunk index goes into the slot of chunk index - slots, which the consumer
            // has finished with once it asks for the chunk after that one; after a
            // failure the chunk is read only on request.
            std::unique_lock lock(m_mutex);
            // With 4 slots chunk 4 needs 2 requests: the one for chunk 1 shows that the consumer
            // is done with chunk 0.
            const auto mayRead = [&] {
                return m_cancelled ||
                       (lastFailed ? m_requested > index : m_requested >= index - m_slotCount + 2);
            };
            if (!mayRead()) {
                m_readerWaiting = true;
                m_readerWake.wait(lock, mayRead);
                m_readerWaiting = false;
            }
            if (m_cancelled)
                return;
        }
        const std::size_t slot = static_cast<std::size_t>(index % m_slotCount);
        TReadChunk chunk;
        chunk.offset = index * m_chunkSize;
        chunk.length = std::min(m_chunkSize, m_size - chunk.offset);
        chunk.data = m_buffer + static_cast<int64_t>(slot) * m_chunkSize;
        std::exception_ptr failure;
        const uint64_t started = m_clock.NowUs();
        try {
            chunk.got = m_source(chunk.data, chunk.offset, chunk.length, chunk.error);
        } catch (...) {
            chunk.got = -1;
            failure = std::current_exception();
        }
        chunk.elapsedUs = std::max<uint64_t>(m_clock.NowUs() - started, 1);
        lastFailed = !chunk.Whole();
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_slots[slot] = chunk;
            m_failures[slot] = failure;
            m_read = index + 1;
            // Stays set for good, whereas lastFailed follows the latest chunk, so reading ahead
            // resumes after a whole one.
            m_failed = m_failed || lastFailed;
            wake = m_consumerWaiting;
        }
        if (wake)
            m_consumerWake.notify_one();
    }
    // The end step runs on this thread and only when no chunk failed; what it throws is kept for
    // Finish.
    std::exception_ptr endFailure;
    // m_failed is written by this thread only.
    if (m_end && !m_failed) {
        try {
            m_end();
        } catch (...) {
            endFailure = std::current_exception();
        }
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_endFailure = endFailure;
        m_done = true;
        wake = m_consumerWaiting;
    }
    if (wake)
        m_consumerWake.notify_one();
}

}  // namespace drovask
