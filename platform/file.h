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
};

// The status of path, of a link itself when followLinks is false. ENOENT when
// nothing has that name.
int ExamineFile(const std::string& path, bool followLinks, TFileStatus& status);

enum class TFileOpen {
    Read,              // read-only, without waiting for the writer of a FIFO
    CreateOrTruncate,  // read-write, created or emptied (a device stays as it is)
    CreateNew,         // read-write, a new file only: EEXIST for any name taken, a link too
    Append,            // write-only at the end, created when missing, never emptied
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

    // Both loop until the whole count moved, the file ended (error 0) or the system
    // failed; a write that the system takes nothing of fails with ENOSPC.
    int64_t Read(void* buffer, int64_t count, int& error);
    int64_t Write(const void* buffer, int64_t count, int& error);

    int Status(TFileStatus& status) const;
    // A regular file's size, or where the end of anything else lies; -1 on failure.
    int64_t Length(int& error) const;
    int SetPermissions(unsigned permissions);
    // Writes the file's data to its medium; a file that cannot be synced (EINVAL,
    // EROFS) counts as done.
    int Sync();
    // An interrupted close (EINTR) counts as closed.
    int Close();

  private:
    explicit TFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

int RenameFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
// Writes a folder's entries (a new name) to the medium.
int SyncFolder(const std::string& folder);

}  // namespace drovask
