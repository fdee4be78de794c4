#pragma once
// The reader of a compressed image's stream, opened on the file right after its
// header: inflates into the caller's buffer, refilling a 65,536-byte input
// buffer from the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/compressed_writer.h"

namespace drovask {

class ImageFile;

// A damaged stream: where the decompressor stopped, in the file (the header counted)
// and in the image it inflates to, and zlib's reason.
class EZimDamagedError : public EZimStreamError {
  public:
    EZimDamagedError(const std::string& reason, int64_t fileOffset, int64_t imageOffset,
                     bool checkValueWrong = false)
        : EZimStreamError(reason),
          m_fileOffset(fileOffset),
          m_imageOffset(imageOffset),
          m_checkValueWrong(checkValueWrong) {}
    int64_t FileOffset() const { return m_fileOffset; }
    int64_t ImageOffset() const { return m_imageOffset; }
    // The stream's check value (at its end, over all of the image) did not match: the
    // damage lies somewhere before the place named, which is only where it was found.
    bool CheckValueWrong() const { return m_checkValueWrong; }

  private:
    int64_t m_fileOffset;
    int64_t m_imageOffset;
    bool m_checkValueWrong;
};

class CompressedReader {
  public:
    explicit CompressedReader(ImageFile& file);
    ~CompressedReader();
    CompressedReader(const CompressedReader&) = delete;
    CompressedReader& operator=(const CompressedReader&) = delete;

    // Returns count bytes, or fewer when the file or the stream ended first.
    // Throws EZimDamagedError when the stream is damaged.
    int64_t Read(uint8_t* buffer, int64_t count);

    // The errno of a failed file read behind the last short Read; 0 when the
    // file or the stream simply ended.
    int LastError() const { return m_lastError; }

    // After the image's last byte: inflates on to the stream's end, so that its
    // Adler-32 is checked. Throws EZimDamagedError on a damaged stream, a wrong check
    // value, or a file that ends before the check value; data past the image's size
    // is no error.
    void CheckEnd();

  private:
    bool Refill();
    [[noreturn]] void Damaged(const std::string& reason);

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
