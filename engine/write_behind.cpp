/*
 * Writes chunks on a second thread, one at a time, so the caller can prepare the next meanwhile.
 * Submit and Finish wait for the chunk under way and return its outcome, so each result arrives
 * one call late. m_mutex guards the shared job and flags, and m_busy tells whose turn it is.
 */
#include "engine/write_behind.h"

#include <cerrno>

#include "engine/clock.h"
#include "platform/target.h"

namespace drovask {

WriteBehind::WriteBehind(Target& target, Clock& clock)
    : m_target(target), m_clock(clock), m_writer([this] { WriteLoop(); }) {}

WriteBehind::~WriteBehind() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitIdle(lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

TWriteChunk WriteBehind::WaitIdle(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return !m_busy; });
    // Clearing the job hands out each result once; with nothing submitted since, valid is false.
    TWriteChunk done = m_job;
    m_job = TWriteChunk{};
    return done;
}

TWriteChunk WriteBehind::Submit(const uint8_t* data, int64_t offset, int64_t length) {
    TWriteChunk done;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        done = WaitIdle(lock);
        // A stop signal interrupted the chunk before: the phase ends with it, and this one
        // is not started (it could hang where the other one hung, with no signal to come).
        if (done.valid && done.error == EINTR)
            return done;
        // Just the pointer is stored, so the bytes must stay unchanged until the next Submit or
        // Finish returns.
        m_data = data;
        m_job.valid = true;
        m_job.offset = offset;
        m_job.length = length;
        m_busy = true;
    }
    m_changed.notify_all();
    return done;
}

TWriteChunk WriteBehind::Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitIdle(lock);
}

void WriteBehind::WriteLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_busy || m_quit; });
        if (!m_busy)
            return;
        const TWriteChunk job = m_job;
        const uint8_t* data = m_data;
        // The write runs unlocked; m_busy keeps Submit from replacing the job meanwhile.
        lock.unlock();
        const uint64_t started = m_clock.NowUs();
        const TTransfer written = m_target.WriteAt(job.offset, data, job.length);
        const uint64_t elapsed = m_clock.NowUs() - started;
        lock.lock();
        m_job.written = written.error != 0 ? -1 : written.count;
        m_job.error = written.error;
        // At least 1, so a rate can be divided by it.
        m_job.elapsedUs = elapsed > 0 ? elapsed : 1;
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace drovask
