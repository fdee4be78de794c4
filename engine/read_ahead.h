#pragma once
// Reads a target's chunks in order, one chunk ahead of the code that checks them,
// so that computing a CRC or comparing one chunk overlaps with reading the next.
// Without that overlap the check's time adds to every read and a fast device
// would be tested at well below its speed.
//
// One reader thread per phase; the caller's buffer holds two chunks. The reader
// never runs more than one chunk ahead, and never past a failed or short read
// before the caller asks for the next chunk, so a dying device is not read on
// beyond what the phase itself would read.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace drovask {

class Clock;
class Target;

struct TReadChunk {
    int64_t offset = 0;
    int64_t length = 0;      // requested
    int64_t got = 0;         // bytes read, -1 when the read failed
    int error = 0;           // the target's error after a failed read
    uint64_t elapsedUs = 0;  // time of the read, at least 1 microsecond
    const uint8_t* data = nullptr;
};

class ReadAhead {
  public:
    // buffer holds 2 x chunkSize bytes, aligned for the target.
    ReadAhead(Target& target, int64_t size, int64_t chunkSize, uint8_t* buffer, Clock& clock);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk from offset 0 on; its data stays valid until the next call.
    // Must not be called once the whole size has been handed out.
    TReadChunk Next();

  private:
    void ReadLoop();
    int64_t ChunkCount() const { return (m_size + m_chunkSize - 1) / m_chunkSize; }

    Target& m_target;
    const int64_t m_size;
    const int64_t m_chunkSize;
    uint8_t* const m_buffer;
    Clock& m_clock;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    TReadChunk m_slots[2];
    int64_t m_read = 0;       // chunks read so far
    int64_t m_requested = 0;  // chunks the caller has asked for
    bool m_cancelled = false;
    std::thread m_reader;
};

}  // namespace drovask
