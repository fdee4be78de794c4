#pragma once
// An image file on disk, open for the length of one save or load and closed
// (and, where the caller says so, deleted) when the object goes, also on failure.
//
// Transfers loop until the whole count moved, the file ended or the system
// reported an error; LastError() holds the errno of the last failure (0 when a
// read came up short only because the file ended).
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace drovask {

class ImageFile {
  public:
    // Replaces or creates the file, empty, for reading and writing.
    static ImageFile Create(const std::string& path);
    static ImageFile OpenForReading(const std::string& path);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&&) = delete;
    ImageFile(const ImageFile&) = delete;
    ~ImageFile();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    int LastError() const { return m_lastError; }

    int64_t Read(void* buffer, int64_t count);
    int64_t Write(const void* buffer, int64_t count);
    // The length of the file; -1 on failure.
    int64_t Length();

    // Writes the file's data to its medium and closes it; false when either failed,
    // which for a written image means the image cannot be trusted.
    bool SyncAndClose();
    // Closes without caring about the outcome (a file about to be deleted or only read).
    void Close();

    // Deletes the file when the object goes (after closing it), unless Keep() is
    // called. Only a regular file is ever deleted: an image written straight onto a
    // device node leaves the node in place.
    void DeleteOnDestroy();
    void Keep() { m_deleteOnDestroy = false; }

  private:
    ImageFile(int fd, std::string path, int error);

    int m_fd = -1;
    std::string m_path;
    int m_lastError = 0;
    bool m_deleteOnDestroy = false;
};

// Raised when the image file cannot be opened or created; carries the errno.
class EImageFileError : public std::exception {
  public:
    EImageFileError(int code, std::string what) : m_code(code), m_what(std::move(what)) {}
    int Code() const { return m_code; }
    const char* what() const noexcept override { return m_what.c_str(); }

  private:
    int m_code;
    std::string m_what;
};

}  // namespace drovask
