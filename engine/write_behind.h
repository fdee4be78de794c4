#pragma once
// Writes one chunk in a thread of its own while the caller fills the next, so that
// generating the data of a chunk overlaps with writing the one before. Without that
// overlap the generator's time adds to every write and a fast device would be
// tested below its speed. The caller keeps two buffers and refills the one whose
// write Submit has just reported.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/transfer.h"

namespace drovask {

class Clock;
class Target;

struct TWriteChunk {
    bool valid = false;  // false: no chunk was in flight
    int64_t offset = 0;
    int64_t length = 0;
    int64_t written = 0;  // -1 when the write failed
    uint64_t elapsedUs = 0;
    int error = 0;  // the system's error code of a write that failed
    TTransfer Transfer() const { return {written < 0 ? 0 : written, error}; }
};

class WriteBehind {
  public:
    WriteBehind(Target& target, Clock& clock);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits for the chunk in flight, starts writing this one (data stays untouched
    // until the next call) and returns the finished one. When a stop signal interrupted
    // the finished one (EINTR), this one is not started.
    TWriteChunk Submit(const uint8_t* data, int64_t offset, int64_t length);
    // Waits for the chunk in flight and returns it.
    TWriteChunk Finish();

  private:
    void WriteLoop();
    TWriteChunk WaitIdle(std::unique_lock<std::mutex>& lock);

    Target& m_target;
    Clock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const uint8_t* m_data = nullptr;
    TWriteChunk m_job;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_writer;
};

}  // namespace drovask
