#pragma once
// A zlib stream deflated on several cores, the way parallel gzip tools do it.
//
// The input is cut into blocks of a fixed size. Each block is deflated on its
// own (raw deflate, at the image's level) with the 32 KiB of input before it as its
// dictionary, so matches may reach back across the cut as in one stream; every
// block but the last ends with a sync flush (an empty stored block, which brings
// the output to a byte boundary), the last with the final block. Written one
// after the other behind a single zlib header and followed by the Adler-32 of
// the whole input, combined from the blocks' own values, they form one standard
// zlib stream.
//
// Blocks go to the workers as soon as they are full, so the caller keeps reading
// its source while earlier blocks are compressed; the output is written in input
// order by the caller's thread. At most two blocks per worker are in flight, and
// at most kMaxWorkers workers run, so memory stays bounded whatever the input's
// length and the number of cores: each worker holds a deflate state of about
// 256 KiB, each block in flight its input, its output and its dictionary (about
// 2.3 times the block size): under 21 MiB in all at the default block size.
// The cut points depend only on the block size, so the bytes of the stream do
// not depend on the chunking of the input or on the number of workers.
//
// A whole block of zeros (the unused space of most drives) is not deflated again:
// it takes the encoding of such a block made once, without a dictionary, which
// refers to nothing before it and so fits behind any block.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "images/compressed_writer.h"
#include "images/zim_format.h"

namespace drovask {

class ParallelDeflater : public CompressedWriter {
  public:
    // Small blocks keep the memory in flight small; with their 32 KiB dictionaries
    // the stream stays as small as pigz's, which cuts its input the same way.
    static constexpr std::size_t kDefaultBlockSize = 128 * 1024;
    // The most workers, whatever the core count: each costs memory, and so many
    // deflate faster than a removable device reads.
    static constexpr unsigned kMaxWorkers = 24;

    // level: 1 (fastest) to 9 (smallest); out of range means the default.
    ParallelDeflater(ByteSink sink, unsigned workers, std::size_t blockSize = kDefaultBlockSize,
                     int level = kZimLevel);
    // Stops the workers; unfinished work is dropped.
    ~ParallelDeflater() override;

    void Write(const uint8_t* data, std::size_t count) override;
    void Finish() override;

  private:
    struct Job {
        std::vector<uint8_t> dictionary;
        std::vector<uint8_t> input;
        std::vector<uint8_t> output;
        unsigned long adler = 1;
        bool last = false;
        bool done = false;
        std::exception_ptr error;
    };

    void Submit(bool last);
    // Writes the finished blocks at the head of the queue, waiting for the head
    // while more than keep blocks are in flight.
    void WriteFinished(std::size_t keep);
    void WorkerLoop();
    void Compress(Job& job, void* stream) const;

    BufferedSink m_out;
    std::size_t m_blockSize;
    int m_level;
    std::size_t m_maxInFlight;
    std::vector<uint8_t> m_zeroBlock;  // a whole block of zeros, deflated and flushed
    std::vector<uint8_t> m_current;
    std::vector<uint8_t> m_window;  // the last 32 KiB of input submitted so far
    unsigned long m_adler = 1;
    bool m_headerWritten = false;
    bool m_finished = false;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_jobDone;
    std::deque<std::unique_ptr<Job>> m_inFlight;  // in input order
    std::deque<Job*> m_waiting;                   // not yet taken by a worker
    std::vector<std::unique_ptr<Job>> m_spare;    // buffers to reuse
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace drovask
