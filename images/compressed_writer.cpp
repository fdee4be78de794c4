/*
 * Deflates an image's bytes into one zlib stream and passes the result to a sink, which
 * OpenCompressedWriter ties to the image file. In the single-threaded writer each Write feeds zlib
 * through Run, which empties the output buffer whenever it fills. Finish ends the stream and hands
 * on what remains; after it, Write throws.
 */
#include "images/compressed_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "images/image_file.h"
#include "images/parallel_deflate.h"
#include "images/zim_format.h"

namespace drovask {

BufferedSink::BufferedSink(ByteSink sink, std::size_t capacity)
    : m_sink(std::move(sink)), m_buffer(capacity) {}

// Hands the buffer on as soon as it is full. With a capacity of 10 and 7 bytes held, 5 more make
// one piece of 10 and leave 2. The capacity must be above 0, or count would never fall.
void BufferedSink::Put(const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, m_buffer.size() - m_filled);
        std::memcpy(m_buffer.data() + m_filled, data, take);
        m_filled += take;
        data += take;
        count -= take;
        if (m_filled == m_buffer.size()) {
            m_sink(m_buffer.data(), m_filled);
            m_filled = 0;
        }
    }
}

void BufferedSink::Flush() {
    if (m_filled > 0)
        m_sink(m_buffer.data(), m_filled);
    m_filled = 0;
}

struct ZlibDeflateWriter::State {
    z_stream stream{};
};

ZlibDeflateWriter::ZlibDeflateWriter(ByteSink sink, int level)
    : m_state(std::make_unique<State>()), m_sink(std::move(sink)), m_out(kZimFileBuffer) {
    if (deflateInit2(&m_state->stream, ValidZimLevel(level), Z_DEFLATED, kZimWindowBits,
                     kZimMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZimStreamError("deflateInit2 failed");
    m_state->stream.next_out = m_out.data();
    m_state->stream.avail_out = static_cast<uInt>(m_out.size());
}

ZlibDeflateWriter::~ZlibDeflateWriter() {
    deflateEnd(&m_state->stream);
}

void ZlibDeflateWriter::Run(const uint8_t* data, std::size_t count, int flush) {
    z_stream& s = m_state->stream;
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(count);
    for (;;) {
        const int ret = deflate(&s, flush);
        if (ret == Z_STREAM_ERROR)
            throw EZimStreamError("deflate failed");
        // A full buffer may mean that zlib holds more output, so deflate is called again even when
        // the input is used up. If nothing was left, that call returns Z_BUF_ERROR, which is no
        // failure here.
        if (s.avail_out == 0) {
            m_sink(m_out.data(), m_out.size());
            s.next_out = m_out.data();
            s.avail_out = static_cast<uInt>(m_out.size());
            continue;
        }
        if (flush == Z_FINISH ? ret == Z_STREAM_END : s.avail_in == 0)
            return;
    }
}

void ZlibDeflateWriter::Write(const uint8_t* data, std::size_t count) {
    if (m_finished)
        throw EZimStreamError("write after the end of the stream");
    // avail_in is 32 bits wide.
    constexpr std::size_t kStep = 1u << 30;
    while (count > 0) {
        const std::size_t take = std::min(count, kStep);
        Run(data, take, Z_NO_FLUSH);
        data += take;
        count -= take;
    }
}

void ZlibDeflateWriter::Finish() {
    if (m_finished)
        return;
    Run(nullptr, 0, Z_FINISH);
    // Run returns only with room left in the buffer, so the unsent part follows from avail_out:
    // with 65,000 bytes free, 536 of the 65,536 remain to be sent.
    const std::size_t rest = m_out.size() - m_state->stream.avail_out;
    if (rest > 0)
        m_sink(m_out.data(), rest);
    m_finished = true;
}

namespace {

ByteSink FileSink(ImageFile& file) {
    // Holds a reference, so file must outlive the writer. A short write throws, since a gap would
    // break the stream.
    return [&file](const uint8_t* data, std::size_t count) {
        if (file.Write(data, static_cast<int64_t>(count)) != static_cast<int64_t>(count))
            throw EImageFileError(file.LastError(), "image write failed");
    };
}

}  // namespace

std::unique_ptr<CompressedWriter> OpenCompressedWriter(ImageFile& file, unsigned threads,
                                                       int level) {
    if (threads > 1)
        return std::make_unique<ParallelDeflater>(FileSink(file), threads,
                                                  ParallelDeflater::kDefaultBlockSize, level);
    return std::make_unique<ZlibDeflateWriter>(FileSink(file), level);
}

}  // namespace drovask
