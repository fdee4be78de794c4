#pragma once
// Reads an image ahead of the target writes of a load, in a thread of its own, so
// that reading (or inflating) the next chunks overlaps with writing this one.
//
// The chunks come in order and in the sizes the load asks for; a read that comes
// up short, or raises an error, is the last one made, and the consumer meets it at
// the same chunk as if it had read itself. A few chunk buffers are in use at once,
// whatever the image's size. Leaving early (stop, a failure) simply drops the
// object: its thread is stopped and joined.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/aligned_buffer.h"

namespace drovask {

class ImageReadAhead {
  public:
    // Reads up to count bytes; returns the count read and sets error to the errno
    // behind a short read (0 when the image just ended). May throw.
    using ReadFunction = std::function<int64_t(uint8_t* buffer, int64_t count, int& error)>;
    // Runs after the last chunk was read (the stream's check value); may throw.
    using EndFunction = std::function<void()>;

    struct Chunk {
        uint8_t* data = nullptr;
        int64_t length = 0;
        int error = 0;
    };

    ImageReadAhead(ReadFunction read, EndFunction end, int64_t total, int64_t chunkSize,
                   std::size_t depth = 4);
    ~ImageReadAhead();
    ImageReadAhead(const ImageReadAhead&) = delete;
    ImageReadAhead& operator=(const ImageReadAhead&) = delete;

    // The next chunk; the one before it may be reused from now on. Rethrows an
    // error raised while the chunk was read.
    Chunk Next();

    // After the last chunk: waits for the end function and rethrows its error.
    void Finish();

  private:
    struct Slot {
        explicit Slot(std::size_t size) : buffer(size) {}
        AlignedBuffer buffer;
        int64_t length = 0;
        int error = 0;
        std::exception_ptr failure;
    };

    void Produce();

    ReadFunction m_read;
    EndFunction m_end;
    int64_t m_total;
    int64_t m_chunkSize;
    std::vector<std::unique_ptr<Slot>> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_produced = 0;  // chunks ready
    uint64_t m_consumed = 0;  // chunks handed out
    bool m_producerDone = false;
    bool m_stopping = false;
    std::exception_ptr m_endFailure;
    std::thread m_thread;
};

}  // namespace drovask
