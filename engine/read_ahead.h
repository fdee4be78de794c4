#pragma once
// Reads a source's chunks in order, one chunk ahead of the code that uses them, so
// that checking, comparing or storing one chunk overlaps with reading the next.
// Without that overlap the consumer's time adds to every read and a fast device
// would be handled at well below its speed.
//
// The source is a target (read at the chunk's offset) or a stream such as an image
// file or its inflater (read in order). One reader thread per phase. The reader
// runs at most slots - 1 chunks ahead, and never past a failed
// or short read before the consumer asks for the next chunk, so a dying device is
// not read on beyond what the phase itself would read. The end function of a
// stream (its check value) runs once every chunk was read whole. Leaving early (a
// stop, a failure) simply drops the object: its thread is stopped and joined.
//
// The two threads wake each other only when the other one waits: a consumer that
// keeps up costs no wake-up of a reader that is busy reading, and the reverse.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/aligned_buffer.h"

namespace drovask {

class Clock;
class Target;

struct TReadChunk {
    int64_t offset = 0;
    int64_t length = 0;      // requested
    int64_t got = 0;         // bytes read, -1 when the read failed
    int error = 0;           // the source's error after a failed or short read
    uint64_t elapsedUs = 0;  // time of the read, at least 1 microsecond
    uint8_t* data = nullptr;
    bool Whole() const { return got == length; }
};

class ReadAhead {
  public:
    // Reads up to count bytes at offset; returns the count read (-1 on failure) and
    // sets error to the errno behind a short read (0 when a stream just ended).
    // May throw: the exception reaches the consumer at that chunk.
    using ReadFunction =
        std::function<int64_t(uint8_t* buffer, int64_t offset, int64_t count, int& error)>;
    // Runs after the last chunk was read whole (a stream's check value); may throw.
    using EndFunction = std::function<void()>;

    // Reads a target; buffer holds slots x chunkSize bytes (at least 2), aligned for
    // the target.
    ReadAhead(Target& target, int64_t size, int64_t chunkSize, uint8_t* buffer, Clock& clock,
              int slots = 2);
    // Reads a stream into buffers of its own, slots of them (at least 2).
    ReadAhead(ReadFunction read, EndFunction end, int64_t size, int64_t chunkSize, Clock& clock,
              int slots);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next chunk from offset 0 on; its data stays valid until the next call.
    // Must not be called once the whole size has been handed out. Rethrows an
    // exception raised while the chunk was read.
    TReadChunk Next();

    // After the last chunk: waits for the end function and rethrows its error. Returns
    // at once when a chunk was not read whole (the end function does not run then).
    void Finish();

  private:
    void Start();
    void ReadLoop();
    int64_t ChunkCount() const { return (m_size + m_chunkSize - 1) / m_chunkSize; }

    ReadFunction m_source;
    EndFunction m_end;
    const int64_t m_size;
    const int64_t m_chunkSize;
    const int64_t m_slotCount;
    std::unique_ptr<AlignedBuffer> m_ownBuffer;
    uint8_t* m_buffer = nullptr;
    Clock& m_clock;

    std::mutex m_mutex;
    std::condition_variable m_readerWake, m_consumerWake;
    bool m_readerWaiting = false, m_consumerWaiting = false;
    std::unique_ptr<TReadChunk[]> m_slots;
    std::unique_ptr<std::exception_ptr[]> m_failures;
    int64_t m_read = 0;       // chunks read so far
    int64_t m_requested = 0;  // chunks the consumer has asked for
    bool m_failed = false;    // a chunk was not read whole
    bool m_done = false;      // every chunk read and the end function run
    bool m_cancelled = false;
    std::exception_ptr m_endFailure;
    std::thread m_reader;
};

}  // namespace drovask
