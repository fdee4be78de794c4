#pragma once
// Puts one piece of a rescue into its image in a thread of its own while the next
// piece is read. The copying pass of a healthy device then takes about as long as the
// slower of its reads and its image writes, not their sum. The caller keeps two
// buffers and reads into the one whose piece Wait has reported.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace drovask {

class SinkBehind {
  public:
    // Writes length bytes read at offset into the image; 0 or the errno.
    using Sink = std::function<int(const uint8_t* data, int64_t offset, int64_t length)>;

    explicit SinkBehind(const Sink& sink);
    // Waits for the piece in flight.
    ~SinkBehind();
    SinkBehind(const SinkBehind&) = delete;
    SinkBehind& operator=(const SinkBehind&) = delete;

    // Starts putting a piece into the image; data stays untouched until Wait returns.
    // No piece may be in flight.
    void Start(const uint8_t* data, int64_t offset, int64_t length);
    // Waits for the piece started last and returns what the sink returned; rethrows what
    // it threw.
    int Wait();

  private:
    void SinkLoop();

    const Sink& m_sink;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const uint8_t* m_data = nullptr;
    int64_t m_offset = 0;
    int64_t m_length = 0;
    int m_error = 0;
    std::exception_ptr m_failure;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_worker;
};

}  // namespace drovask
