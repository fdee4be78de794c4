/*
 * Compresses a byte stream in a pool of threads and puts the results out in input order as one
 * zlib stream. Write fills a block, Submit queues it, a worker compresses it and sets its done
 * flag, and the caller's thread takes finished blocks from the head of the in-flight queue. The
 * mutex guards the queues, the done flags, the spare jobs and the stop flag; a job's buffers
 * belong to the worker from the moment it takes the job until done is set. Finish has to be called
 * last, since it alone submits the final block and writes the checksum.
 */
#include "images/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "images/zim_format.h"

namespace drovask {

namespace {

constexpr std::size_t kWindow = 32768;

// Compares the data with itself shifted by one byte: if the first byte is 0 and each byte equals
// the next, all are 0. For {0, 0, 5} it compares {0, 0} with {0, 5} and fails.
bool AllZero(const std::vector<uint8_t>& data) {
    return !data.empty() && data[0] == 0 &&
           std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
}

// Raw deflate of data at level, ended by a sync flush (or the final block when last).
void DeflateBlock(z_stream& s, const uint8_t* data, std::size_t size, bool last,
                  std::vector<uint8_t>& output) {
    // Room for the block and its flush marker; grown should the data not fit.
    output.resize(deflateBound(&s, static_cast<uLong>(size)) + 16);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = output.data();
    s.avail_out = static_cast<uInt>(output.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int ret = deflate(&s, flush);
        if (ret == Z_STREAM_ERROR)
            throw EZimStreamError("deflate failed");
        // A sync flush is complete only when output room is left over, since a full buffer may
        // mean that zlib still holds bytes back; the final block is announced by Z_STREAM_END
        // instead.
        const bool complete = last ? ret == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0);
        if (complete)
            break;
        if (s.avail_out == 0) {
            const std::size_t used = output.size();
            output.resize(used * 2);
            // The resize may have moved the buffer, so the write position is set anew: 100 full
            // bytes become 200, and writing goes on at 100.
            s.next_out = output.data() + used;
            s.avail_out = static_cast<uInt>(output.size() - used);
        }
    }
    output.resize(output.size() - s.avail_out);
}

std::vector<uint8_t> DeflatedZeros(std::size_t size, int level) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -kZimWindowBits, kZimMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw EZimStreamError("deflateInit2 failed");
    std::vector<uint8_t> encoded;
    try {
        const std::vector<uint8_t> zeros(size, 0);
        DeflateBlock(s, zeros.data(), zeros.size(), false, encoded);
    } catch (...) {
        deflateEnd(&s);
        throw;
    }
    deflateEnd(&s);
    return encoded;
}

}  // namespace

// The block size is at least 1, or Write would take 0 bytes for ever. The zero block is made from
// m_blockSize and m_level, so those members must stay declared before it.
ParallelDeflater::ParallelDeflater(ByteSink sink, unsigned workers, std::size_t blockSize,
                                   int level)
    : m_out(std::move(sink), kZimFileBuffer),
      m_blockSize(std::max<std::size_t>(blockSize, 1)),
      m_level(ValidZimLevel(level)),
      m_maxInFlight(2 * std::clamp(workers, 1u, kMaxWorkers)),
      m_zeroBlock(DeflatedZeros(m_blockSize, m_level)) {
    m_current.reserve(m_blockSize);
    const unsigned count = std::clamp(workers, 1u, kMaxWorkers);
    try {
        for (unsigned i = 0; i < count; ++i)
            m_workers.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
        {
            // The destructor does not run when a constructor throws, so the threads already
            // started are stopped and joined here; destroying a joinable thread would end the
            // program.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_workReady.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
        throw;
    }
}

ParallelDeflater::~ParallelDeflater() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_workReady.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ParallelDeflater::Write(const uint8_t* data, std::size_t count) {
    if (m_finished)
        throw EZimStreamError("write after the end of the stream");
    while (count > 0) {
        const std::size_t take = std::min(count, m_blockSize - m_current.size());
        m_current.insert(m_current.end(), data, data + take);
        data += take;
        count -= take;
        if (m_current.size() == m_blockSize)
            Submit(false);
    }
}

void ParallelDeflater::Finish() {
    if (m_finished)
        return;
    // Submitted even when no input is left, because the stream still needs its final block.
    Submit(true);
    WriteFinished(0);
    uint8_t trailer[4];
    for (int i = 0; i < 4; ++i)
        trailer[i] = static_cast<uint8_t>(m_adler >> (24 - 8 * i));
    m_out.Put(trailer, sizeof trailer);
    m_out.Flush();
    m_finished = true;
}

void ParallelDeflater::Submit(bool last) {
    std::unique_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty()) {
            job = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (!job)
        job = std::make_unique<Job>();
    job->dictionary.assign(m_window.begin(), m_window.end());
    job->input.swap(m_current);
    m_current.clear();
    m_current.reserve(m_blockSize);
    job->last = last;
    job->done = false;
    job->error = nullptr;

    // The next block's dictionary: the last 32 KiB of everything so far.
    const std::vector<uint8_t>& input = job->input;
    if (input.size() >= kWindow) {
        m_window.assign(input.end() - kWindow, input.end());
    } else {
        m_window.insert(m_window.end(), input.begin(), input.end());
        // With blocks of 20000 bytes the window holds 20000, then 40000, of which the oldest 7232
        // go to leave 32768.
        if (m_window.size() > kWindow)
            m_window.erase(m_window.begin(), m_window.end() - kWindow);
    }

    {
        std::lock_guard lock(m_mutex);
        // The worker's plain pointer stays valid because m_inFlight owns the job until it is done.
        m_waiting.push_back(job.get());
        m_inFlight.push_back(std::move(job));
    }
    m_workReady.notify_one();
    WriteFinished(m_maxInFlight);
}

void ParallelDeflater::WriteFinished(std::size_t keep) {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            if (m_inFlight.empty())
                return;
            // With keep at 8 and 9 blocks in flight this waits for the head once, then goes on
            // only while the head is already done. With keep at 0 it waits until the queue is
            // empty.
            if (m_inFlight.size() > keep)
                m_jobDone.wait(lock, [this] { return m_inFlight.front()->done; });
            else if (!m_inFlight.front()->done)
                return;
            job = std::move(m_inFlight.front());
            m_inFlight.pop_front();
        }
        if (job->error)
            std::rethrow_exception(job->error);
        if (!m_headerWritten) {
            const std::array<uint8_t, 2> header = ZlibHeader(m_level);
            m_out.Put(header.data(), header.size());
            m_headerWritten = true;
        }
        m_out.Put(job->output.data(), job->output.size());
        // The combination depends on the order and on the length of the block added, so it follows
        // the output order.
        m_adler = adler32_combine(m_adler, job->adler, static_cast<z_off_t>(job->input.size()));
        std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(job));
    }
}

void ParallelDeflater::WorkerLoop() {
    z_stream stream{};
    const bool ready = deflateInit2(&stream, m_level, Z_DEFLATED, -kZimWindowBits, kZimMemLevel,
                                    Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_workReady.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                break;
            job = m_waiting.front();
            m_waiting.pop_front();
        }
        try {
            // A worker without a deflate state still takes jobs and fails them, so that the caller
            // gets an exception instead of waiting for ever.
            if (!ready)
                throw EZimStreamError("deflateInit2 failed");
            Compress(*job, &stream);
        } catch (...) {
            job->error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            job->done = true;
        }
        m_jobDone.notify_all();
    }
    if (ready)
        deflateEnd(&stream);
}

void ParallelDeflater::Compress(Job& job, void* streamPointer) const {
    job.adler =
        adler32(adler32(0, Z_NULL, 0), job.input.data(), static_cast<uInt>(job.input.size()));
    // The stored encoding stands for exactly m_blockSize zeros and ends in a sync flush, so
    // neither a shorter block nor the last one may use it.
    if (!job.last && job.input.size() == m_blockSize && AllZero(job.input)) {
        job.output.assign(m_zeroBlock.begin(), m_zeroBlock.end());
        return;
    }
    z_stream& s = *static_cast<z_stream*>(streamPointer);
    if (deflateReset(&s) != Z_OK)
        throw EZimStreamError("deflateReset failed");
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&s, job.dictionary.data(), static_cast<uInt>(job.dictionary.size())) !=
            Z_OK)
        throw EZimStreamError("deflateSetDictionary failed");
    DeflateBlock(s, job.input.data(), job.input.size(), job.last, job.output);
}

}  // namespace drovask
