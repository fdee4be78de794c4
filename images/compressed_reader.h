#pragma once
// The reader of a compressed image's stream, opened on the file right after its
// header: inflates into the caller's buffer, refilling a 65,536-byte input
// buffer from the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace drovask {

class ImageFile;

class CompressedReader {
  public:
    explicit CompressedReader(ImageFile& file);
    ~CompressedReader();
    CompressedReader(const CompressedReader&) = delete;
    CompressedReader& operator=(const CompressedReader&) = delete;

    // Returns count bytes, or fewer when the file or the stream ended first.
    // Throws EZimStreamError when the stream is damaged.
    int64_t Read(uint8_t* buffer, int64_t count);

    // The errno of a failed file read behind the last short Read; 0 when the
    // file or the stream simply ended.
    int LastError() const { return m_lastError; }

    // After the image's last byte: inflates on to the stream's end, so that its
    // Adler-32 is checked. Throws EZimStreamError on a damaged stream or a wrong
    // check value; data past the image's size or a missing trailer are no error.
    void CheckEnd();

  private:
    bool Refill();

    struct State;
    std::unique_ptr<State> m_state;
    ImageFile& m_file;
    std::vector<uint8_t> m_in;
    bool m_streamEnded = false;
    bool m_fileEnded = false;
    bool m_damaged = false;
    int m_lastError = 0;
};

}  // namespace drovask
