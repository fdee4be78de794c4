#pragma once
// The writer of a compressed image's stream: takes the target's bytes in any
// chunking and makes one zlib stream of them (level 9 unless another is asked
// for, 32 KiB window, zlib wrapper, memory level 8, default strategy) that any
// zlib inflates.
//
// One core deflates the stream in one piece; more cores use ParallelDeflater,
// which makes the same kind of stream from blocks deflated side by side.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "images/zim_format.h"
#include "platform/cores.h"

namespace drovask {

class ImageFile;

// Where compressed bytes go; throws when they cannot be stored.
using ByteSink = std::function<void(const uint8_t* data, std::size_t count)>;

class EZimStreamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CompressedWriter {
  public:
    virtual ~CompressedWriter() = default;
    // Consumes all count bytes or throws.
    virtual void Write(const uint8_t* data, std::size_t count) = 0;
    // Writes the rest of the stream and the Adler-32 trailer; throws on failure.
    // Without it the stream is incomplete.
    virtual void Finish() = 0;
};

// Collects bytes and hands them on in pieces of exactly capacity bytes; Flush
// hands on the rest.
class BufferedSink {
  public:
    BufferedSink(ByteSink sink, std::size_t capacity);
    void Put(const uint8_t* data, std::size_t count);
    void Flush();

  private:
    ByteSink m_sink;
    std::vector<uint8_t> m_buffer;
    std::size_t m_filled = 0;
};

// The single-threaded writer: one deflate stream with a 65,536-byte output buffer,
// handed to the sink whenever it is full.
class ZlibDeflateWriter : public CompressedWriter {
  public:
    // level: 1 to 9; out of range means the default.
    explicit ZlibDeflateWriter(ByteSink sink, int level = kZimLevel);
    ~ZlibDeflateWriter() override;
    void Write(const uint8_t* data, std::size_t count) override;
    void Finish() override;

  private:
    void Run(const uint8_t* data, std::size_t count, int flush);

    struct State;
    std::unique_ptr<State> m_state;
    ByteSink m_sink;
    std::vector<uint8_t> m_out;
    bool m_finished = false;
};

// The writer for a compressed image on file, positioned after its header: the
// parallel one when threads > 1, else the single-threaded one. A failed file
// write throws EImageFileError with the system's error code.
std::unique_ptr<CompressedWriter> OpenCompressedWriter(ImageFile& file, unsigned threads,
                                                       int level = kZimLevel);

}  // namespace drovask
