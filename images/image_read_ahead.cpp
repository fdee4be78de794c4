/*
 * Runs one producer thread that fills a ring of slots and one consumer that takes them in the same
 * order. Two counters under m_mutex, chunks produced and chunks consumed, decide who may touch a
 * slot; the slot's contents are read and written outside the lock. An error raised in the producer
 * is kept and rethrown in the consumer's thread.
 */
#include "images/image_read_ahead.h"

#include <algorithm>

namespace drovask {

ImageReadAhead::ImageReadAhead(ReadFunction read, EndFunction end, int64_t total, int64_t chunkSize,
                               std::size_t depth)
    : m_read(std::move(read)), m_end(std::move(end)), m_total(total), m_chunkSize(chunkSize) {
    // At least two slots, since with one the producer's condition 0 + 1 < 0 + 1 would never hold
    // and Next would wait for ever.
    for (std::size_t i = 0; i < std::max<std::size_t>(depth, 2); ++i)
        m_slots.push_back(std::make_unique<Slot>(static_cast<std::size_t>(chunkSize)));
    // Started last, because Produce uses the slots at once.
    m_thread = std::thread([this] { Produce(); });
}

ImageReadAhead::~ImageReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ImageReadAhead::Produce() {
    int64_t position = 0;
    bool complete = true;
    for (uint64_t index = 0; position < m_total; ++index) {
        {
            // Slot index is free once the consumer has taken the chunk after it, so
            // the chunk it holds now is no longer being written to the target.
            std::unique_lock lock(m_mutex);
            // With 4 slots, chunks 0 to 2 are read before the first Next; chunk 4, which reuses
            // slot 0, waits until two chunks were taken.
            m_changed.wait(lock,
                           [&] { return m_stopping || index + 1 < m_consumed + m_slots.size(); });
            if (m_stopping)
                return;
        }
        Slot& slot = *m_slots[index % m_slots.size()];
        const int64_t count = std::min(m_chunkSize, m_total - position);
        slot.error = 0;
        slot.failure = nullptr;
        try {
            slot.length = m_read(slot.buffer.data(), count, slot.error);
        } catch (...) {
            slot.failure = std::current_exception();
        }
        const bool last = slot.failure || slot.length != count;
        position += count;
        {
            // Counted only after the slot is filled, as this is what lets Next read it.
            std::lock_guard lock(m_mutex);
            ++m_produced;
        }
        m_changed.notify_all();
        if (last) {
            complete = false;
            break;
        }
    }
    std::exception_ptr endFailure;
    if (complete) {
        try {
            m_end();
        } catch (...) {
            endFailure = std::current_exception();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_endFailure = endFailure;
        m_producerDone = true;
    }
    m_changed.notify_all();
}

ImageReadAhead::Chunk ImageReadAhead::Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_produced > m_consumed || m_producerDone; });
    // Chunks still in the ring are handed out first, even when the producer is done.
    if (m_produced == m_consumed)
        return Chunk{nullptr, 0, 0};  // nothing more was read
    Slot& slot = *m_slots[m_consumed % m_slots.size()];
    ++m_consumed;
    lock.unlock();
    m_changed.notify_all();
    if (slot.failure)
        std::rethrow_exception(slot.failure);
    return Chunk{slot.buffer.data(), slot.length, slot.error};
}

void ImageReadAhead::Finish() {
    std::unique_lock lock(m_mutex);
    // The producer may be waiting for a free slot, so the chunks must have been taken before this
    // call.
    m_changed.wait(lock, [this] { return m_producerDone; });
    if (m_endFailure)
        std::rethrow_exception(m_endFailure);
}

}  // namespace drovask
