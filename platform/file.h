#pragma once
// Plain files as the system keeps them: open, transfer, examine, and the calls that
// put a new file in the place of an old one. Every failure gives the system's error
// code (an errno value); 0 means done.
#include <cstdint>
#include <string>

#include "platform/file_type.h"

namespace drovask {

struct TFileStatus {
    TFileType type = TFileType::None;
    unsigned permissions = 0;  // the permission bits (07777)
    int64_t size = 0;
    uint64_t volume = 0;  // the file system that holds it: equal for two files on one volume
    uint64_t node = 0;    // the file on its volume: with volume, equal only for the same file
};

// The status of path, of a link itself when followLinks is false. ENOENT when
// nothing has that name.
int ExamineFile(const std::string& path, bool followLinks, TFileStatus& status);

enum class TFileOpen {
    Read,              // read-only, without waiting for the writer of a FIFO
    CreateOrTruncate,  // read-write, created or emptied (a device stays as it is)
    CreateNew,         // read-write, a new file only: EEXIST for any name taken, a link too
    // Write-only at the end, created when missing, never emptied. A symbolic link as the
    // last component is refused (ELOOP), so that nobody who can write to the folder points
    // the writes at another file; a descriptor this process holds already (/dev/fd/N,
    // /proc/self/fd/N, as a shell's process substitution names a pipe) is taken.
    Append,
    // Read-write, an existing file only, as it is (never emptied, never through a link):
    // an image written in place.
    ReadWriteExisting,
};

class TFile {
  public:
    static TFile Open(const std::string& path, TFileOpen how, int& error);

    TFile() = default;
    ~TFile();
    TFile(TFile&& other) noexcept;
    TFile& operator=(TFile&& other) noexcept;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Whether this open made the file (Append: it was missing; CreateNew: always).
    bool Created() const { return m_created; }

    // Both loop until the whole count moved, the file ended (error 0) or the system
    // failed; a write that the system takes nothing of fails with ENOSPC.
    int64_t Read(void* buffer, int64_t count, int& error);
    int64_t Write(const void* buffer, int64_t count, int& error);

    // The whole count at offset, whatever the position (pwrite); 0 or the errno.
    int WriteAt(const void* buffer, int64_t count, int64_t offset);
    // Makes the file size bytes long: cut, or extended with zeros (a hole where it can).
    int Resize(int64_t size);
    // Starts writing [offset, offset + count) to the medium without waiting for it, so that
    // a later Sync has little left to do. Where the system cannot, nothing happens.
    void StartWriteback(int64_t offset, int64_t count);

    int Status(TFileStatus& status) const;
    // A regular file's size, or where the end of anything else lies; -1 on failure.
    int64_t Length(int& error) const;
    int SetPermissions(unsigned permissions);
    // Writes the file's data to its medium; a file that cannot be synced (EINVAL,
    // EROFS) counts as done.
    int Sync();
    // An advisory lock on the whole file, held by this open until it is closed (flock):
    // a shared one waits while somebody holds an exclusive one; an exclusive one is only
    // tried (EWOULDBLOCK while others hold one). 0 or the system's error code.
    int LockShared();
    int TryLockShared();
    int TryLockExclusive();
    // An interrupted close (EINTR) counts as closed.
    int Close();

  private:
    TFile(int fd, bool created) : m_fd(fd), m_created(created) {}
    int m_fd = -1;
    bool m_created = false;
};

int RenameFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
// Writes a folder's entries (a new name) to the medium.
int SyncFolder(const std::string& folder);

}  // namespace drovask
