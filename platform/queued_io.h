#pragma once
// Random transfers of one size with many of them in flight at once (io_uring), on a
// descriptor of its own that bypasses the cache: how a device does with a deep queue.
// The areas and the data come from the caller; the device is reached by its path.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace drovask {

struct TQueuedRun {
    int64_t done = 0;        // transfers that completed whole
    uint64_t elapsedUs = 0;  // from the first submission to the last completion
    int error = 0;           // the first failure's errno; the run ends there
    bool stopped = false;    // the stop flag ended it before its time
};

class QueuedIo {
  public:
    // Opens path for direct transfers (for reading and writing when write), with a queue
    // of depth entries. Nothing and error set when either cannot be had.
    static std::unique_ptr<QueuedIo> Open(const std::string& path, bool write, unsigned depth,
                                          int& error);
    virtual ~QueuedIo() = default;

    // Keeps depth transfers of blockSize bytes in flight for durationUs: each at the
    // offset that nextOffset gives, reading into or writing from buffer (depth *
    // blockSize bytes, aligned for direct transfers). Ends early on a failure or a stop.
    virtual TQueuedRun Run(bool write, int64_t blockSize, uint64_t durationUs, uint8_t* buffer,
                           const std::function<int64_t()>& nextOffset,
                           const std::atomic<bool>& stop) = 0;
};

}  // namespace drovask
