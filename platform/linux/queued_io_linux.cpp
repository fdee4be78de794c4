/*
 * Measures transfers of one block size with a fixed number kept in flight through io_uring. Open
 * prepares the descriptor and the ring; Run fills every slot once, then refills each slot as its
 * transfer completes until time, a stop request or an error ends the run. One thread does both the
 * submitting and the collecting.
 */
#include <fcntl.h>
#include <liburing.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/queued_io.h"

namespace drovask {

namespace {

uint64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

class UringQueuedIo : public QueuedIo {
  public:
    UringQueuedIo(UniqueFd fd, unsigned depth) : m_fd(std::move(fd)), m_depth(depth) {}
    // The ring goes first, while the descriptor its transfers use is still open: m_fd closes after
    // this body.
    ~UringQueuedIo() override {
        if (m_ready)
            io_uring_queue_exit(&m_ring);
    }

    int Init() {
        const int error = io_uring_queue_init(m_depth, &m_ring, 0);
        m_ready = error == 0;
        // liburing returns errors as negative errno values; the callers here expect positive ones.
        return -error;
    }

    TQueuedRun Run(bool write, int64_t blockSize, uint64_t durationUs, uint8_t* buffer,
                   const std::function<int64_t()>& nextOffset,
                   const std::atomic<bool>& stop) override {
        TQueuedRun run;
        const uint64_t start = NowUs();
        const uint64_t deadline = start + durationUs;
        unsigned inFlight = 0;
        auto submit = [&](unsigned slot) {
            io_uring_sqe* sqe = io_uring_get_sqe(&m_ring);
            // Each slot owns one block of the buffer, which must hold depth times blockSize bytes:
            // with 4096-byte blocks, slot 3 starts at byte 12288.
            uint8_t* data = buffer + static_cast<int64_t>(slot) * blockSize;
            const auto length = static_cast<unsigned>(blockSize);
            if (write)
                io_uring_prep_write(sqe, m_fd.Get(), data, length, nextOffset());
            else
                io_uring_prep_read(sqe, m_fd.Get(), data, length, nextOffset());
            // The slot number comes back with the completion and tells which block is free again.
            io_uring_sqe_set_data64(sqe, slot);
            ++inFlight;
        };
        for (unsigned slot = 0; slot < m_depth; ++slot)
            submit(slot);
        bool ending = false;
        std::vector<unsigned> again;  // the slots whose transfers completed
        again.reserve(m_depth);
        while (inFlight > 0) {
            // Hands over everything prepared and sleeps until at least one transfer completes.
            // After a signal the loop goes on with whatever has completed.
            if (const int submitted = io_uring_submit_and_wait(&m_ring, 1);
                submitted < 0 && submitted != -EINTR) {
                run.error = -submitted;
                break;
            }
            io_uring_cqe* cqe = nullptr;
            unsigned head = 0;
            unsigned seen = 0;
            again.clear();
            io_uring_for_each_cqe(&m_ring, head, cqe) {
                ++seen;
                --inFlight;
                // A short transfer counts as a failure too, reported as EIO. Only the first error
                // is kept.
                if (cqe->res == blockSize) {
                    ++run.done;
                } else if (run.error == 0) {
                    run.error = cqe->res < 0 ? -cqe->res : EIO;
                }
                again.push_back(static_cast<unsigned>(io_uring_cqe_get_data64(cqe)));
            }
            // Gives the entries back to the kernel, so it comes after the last use of cqe.
            io_uring_cq_advance(&m_ring, seen);
            if (stop.load())
                run.stopped = true;
            // Checked only after completions, so a run may pass its deadline. Once ending is set
            // nothing new is submitted, and the loop collects what is still in flight; elapsedUs
            // includes that time.
            ending = ending || run.error != 0 || run.stopped || NowUs() >= deadline;
            if (!ending)
                for (const unsigned slot : again)
                    submit(slot);
        }
        run.elapsedUs = NowUs() - start;
        return run;
    }

  private:
    UniqueFd m_fd;
    unsigned m_depth;
    io_uring m_ring{};
    bool m_ready = false;
};

}  // namespace

std::unique_ptr<QueuedIo> QueuedIo::Open(const std::string& path, bool write, unsigned depth,
                                         int& error) {
    const int access = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), access | O_DIRECT));
    // A file system without direct transfers (tmpfs) holds the file in memory anyway.
    if (!fd.Valid() && errno == EINVAL)
        fd = UniqueFd(::open(path.c_str(), access));
    if (!fd.Valid()) {
        error = errno;
        return nullptr;
    }
    // The object owns the descriptor from here on, so a failed Init closes it as io is destroyed.
    auto io = std::make_unique<UringQueuedIo>(std::move(fd), depth);
    if (const int initError = io->Init(); initError != 0) {
        error = initError;
        return nullptr;
    }
    error = 0;
    return io;
}

}  // namespace drovask
