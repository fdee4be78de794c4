#include "images/compressed_reader.h"

#include <zlib.h>

#include <algorithm>

#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"

namespace drovask {

struct CompressedReader::State {
    z_stream stream{};
};

CompressedReader::CompressedReader(ImageFile& file)
    : m_state(std::make_unique<State>()), m_file(file), m_in(kZimFileBuffer) {
    if (inflateInit2(&m_state->stream, kZimWindowBits) != Z_OK)
        throw EZimStreamError("inflateInit2 failed");
}

CompressedReader::~CompressedReader() {
    inflateEnd(&m_state->stream);
}

bool CompressedReader::Refill() {
    if (m_fileEnded)
        return false;
    const int64_t n = m_file.Read(m_in.data(), static_cast<int64_t>(m_in.size()));
    if (n <= 0) {
        m_fileEnded = true;
        m_lastError = m_file.LastError();
        return false;
    }
    m_state->stream.next_in = m_in.data();
    m_state->stream.avail_in = static_cast<uInt>(n);
    return true;
}

int64_t CompressedReader::Read(uint8_t* buffer, int64_t count) {
    z_stream& s = m_state->stream;
    int64_t produced = 0;
    m_lastError = 0;
    // Once damaged, the stream stays so: later calls throw again rather than continue from a
    // broken state.
    if (m_damaged)
        Damaged("damaged compressed stream");
    while (produced < count && !m_streamEnded) {
        // Running out of file is no error here; the caller sees a short count, and CheckEnd
        // decides whether the end came too early.
        if (s.avail_in == 0 && !Refill())
            break;
        // avail_out is 32 bits wide, so a larger request is inflated in steps of at most 1 GiB.
        const auto room = static_cast<uInt>(std::min<int64_t>(count - produced, 1 << 30));
        s.next_out = buffer + produced;
        s.avail_out = room;
        const int ret = inflate(&s, Z_NO_FLUSH);
        produced += room - s.avail_out;
        if (ret == Z_STREAM_END) {
            m_streamEnded = true;
        } else if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR ||
                   ret == Z_STREAM_ERROR) {
            // A wrong check value also arrives here, as Z_DATA_ERROR. Z_BUF_ERROR is let through,
            // since it only means that inflate could make no progress this time.
            Damaged(s.msg ? s.msg : "damaged compressed stream");
        }
    }
    return produced;
}

void CompressedReader::Damaged(const std::string& reason) {
    m_damaged = true;
    const z_stream& s = m_state->stream;
    // zlib's words when the Adler-32 of all inflated bytes differs from the trailer's.
    const bool checkValueWrong = reason == "incorrect data check";
    throw EZimDamagedError(reason, static_cast<int64_t>(kZimHeaderSize + s.total_in),
                           static_cast<int64_t>(s.total_out), checkValueWrong);
}

void CompressedReader::CheckEnd() {
    // Inflating on reaches the trailer, where zlib compares the check value. Bytes
    // past the image's size are no fault: the image itself is complete. A file that
    // ends before the trailer is: nothing vouches for the bytes it gave.
    uint8_t scratch[4096];
    const int64_t extra = Read(scratch, sizeof scratch);
    // A short count without the stream's end means that the file gave out first; m_lastError tells
    // a failed read from a plain end.
    if (!m_streamEnded && extra < static_cast<int64_t>(sizeof scratch))
        Damaged(m_lastError != 0 ? "the file cannot be read to the end of its stream"
                                 : "the stream ends before its check value");
}

}  // namespace drovask
