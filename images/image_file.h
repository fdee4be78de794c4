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
#include <vector>

#include "platform/file.h"

namespace drovask {

class ImageFile {
  public:
    // Opens path itself, replacing or creating it empty, for reading and writing.
    static ImageFile Create(const std::string& path);
    // A new image that is to take the place of path: created under a temporary name
    // in the same folder (exclusively, never through a link) and put in place by
    // Commit. Until then an older file of that name stays as it was, and the temporary
    // file goes with the object. path may name a regular file or nothing yet: anything
    // else (a FIFO, a device, a folder) is refused before anything is created. The
    // temporary name carries the writing process's id: temporary files of this name that
    // a process now gone left (a save that was killed) are removed first (RemovedLeftovers).
    static ImageFile CreateReplacing(const std::string& path);
    // A regular file only; a FIFO or device is refused without waiting on it.
    static ImageFile OpenForReading(const std::string& path);
    // An existing regular file, never through a link, to be written in place (a rescue
    // that goes on); nothing is emptied or removed.
    static ImageFile OpenInPlace(const std::string& path);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&&) = delete;
    ImageFile(const ImageFile&) = delete;
    ~ImageFile();

    bool IsOpen() const { return m_file.IsOpen(); }
    // The file being written: the temporary name until Commit.
    const std::string& Path() const { return m_path; }
    int LastError() const { return m_lastError; }

    int64_t Read(void* buffer, int64_t count);
    int64_t Write(const void* buffer, int64_t count);
    // The length of the file; -1 on failure.
    int64_t Length();
    // The whole count at offset; false (LastError set) when it failed.
    bool WriteAt(const void* buffer, int64_t count, int64_t offset);
    bool Resize(int64_t size);
    void StartWriteback(int64_t offset, int64_t count) { m_file.StartWriteback(offset, count); }
    // An exclusive advisory lock on the file while it is open: 0, or EWOULDBLOCK while
    // another open holds one.
    int TryLockExclusive() { return m_file.TryLockExclusive(); }
    // A shared one, for a reader: EWOULDBLOCK while another open holds an exclusive one.
    int TryLockShared() { return m_file.TryLockShared(); }
    // Writes the data written so far to the medium; false (LastError set) when that failed.
    bool Sync();
    // The same, 0 or the errno, leaving LastError alone: for a thread other than the one
    // that writes.
    int SyncData() { return m_file.Sync(); }

    // Writes the file's data to its medium and closes it; false when either failed,
    // which for a written image means the image cannot be trusted.
    bool SyncAndClose();
    // SyncAndClose, then a file made by CreateReplacing takes the place of its final
    // name and the folder is synced. False (LastError set) when any step failed; the
    // older file then stays unless the rename itself was done.
    bool Commit();
    // Closes without caring about the outcome (a file about to be deleted or only read).
    void Close();
    // The temporary files of killed writes that CreateReplacing removed.
    const std::vector<std::string>& RemovedLeftovers() const { return m_removedLeftovers; }

  private:
    ImageFile(TFile file, std::string path);

    TFile m_file;
    std::string m_path;
    std::string m_finalPath;  // CreateReplacing: the name Commit gives the file
    int m_lastError = 0;
    bool m_deleteOnDestroy = false;  // a temporary file not yet committed
    std::vector<std::string> m_removedLeftovers;
};

// Raised when the image file cannot be opened or created; carries the errno, or
// the file type of a path that is no regular file.
class EImageFileError : public std::exception {
  public:
    EImageFileError(int code, std::string what, TFileType fileType = TFileType::None)
        : m_code(code), m_what(std::move(what)), m_fileType(fileType) {}
    int Code() const { return m_code; }
    TFileType FileType() const { return m_fileType; }
    const char* what() const noexcept override { return m_what.c_str(); }

  private:
    int m_code;
    std::string m_what;
    TFileType m_fileType;
};

}  // namespace drovask
