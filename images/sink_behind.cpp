/*
 * Runs the sink on a worker thread, one piece at a time. Start publishes a piece by setting
 * m_busy, the worker stores the outcome and clears the flag, and Wait then collects that outcome.
 */
#include "images/sink_behind.h"

#include <utility>

namespace drovask {

// Only a reference to sink is kept, so it must outlive this object. m_worker is declared last, so
// its thread starts with the other members ready.
SinkBehind::SinkBehind(const Sink& sink) : m_sink(sink), m_worker([this] { SinkLoop(); }) {}

SinkBehind::~SinkBehind() {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        m_quit = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void SinkBehind::Start(const uint8_t* data, int64_t offset, int64_t length) {
    {
        std::lock_guard lock(m_mutex);
        m_data = data;
        m_offset = offset;
        m_length = length;
        m_error = 0;
        m_failure = nullptr;
        m_busy = true;
    }
    m_changed.notify_all();
}

int SinkBehind::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    // The exchange clears the exception, so it is raised once; a second Wait would return 0.
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    return m_error;
}

void SinkBehind::SinkLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_quit; });
        if (!m_busy)
            return;
        const uint8_t* data = m_data;
        const int64_t offset = m_offset;
        const int64_t length = m_length;
        // The sink runs unlocked, but m_busy stays true until its outcome is stored.
        lock.unlock();
        int error = 0;
        std::exception_ptr failure;
        try {
            error = m_sink(data, offset, length);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_error = error;
        m_failure = failure;
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace drovask
