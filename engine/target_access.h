#pragma once
// Opening the target of a run with the access its action needs, its size and I/O
// unit; the file-system size limits of the temporary file; the replug prompt.
//
// A target opened for writing on a block device is taken exclusively: file systems
// mounted from it are unmounted first (the user has agreed to destroy its data) and
// the device is opened with O_EXCL. Read-only opens are shared, mounted or not.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/disks.h"
#include "platform/target.h"

namespace drovask {

class RunView;

enum class TAccess { Read, ReadWrite };

struct TOpenedTarget {
    std::unique_ptr<Target> handle;  // null when the open failed
    int64_t size = -1;
    uint32_t ioUnit = 512;
    // As the open queried it: heads, sectors per track, and in bytesPerSector the logical
    // sector size; a temporary file has 255 heads, 63 sectors and 512-byte sectors.
    DiskGeometry geometry;
    int error = 0;          // errno when handle is null
    std::string errorText;  // when not empty, the refusal's own text instead of the errno's
};

constexpr const char* kTempFileName = "$drovask.tmp";

// root: a mounted volume's mount point (a trailing "/" is allowed). For writing, the
// file "$drovask.tmp" in it is created empty, or an earlier one emptied, and room is
// reserved for it: size = the free space (held to the file system's limit), less
// what cannot be reserved. For reading it is opened as it is. Only a regular file of
// that name is used, never a link. It is deleted when the target is destroyed unless
// keep is set.
TOpenedTarget OpenTempFile(const std::string& root, TAccess access, bool keep, RunView& view);

// A volume's device node (/dev/sdb1). The file systems unmounted for writing are
// logged to view, when given.
TOpenedTarget OpenLogicalDrive(const std::string& device, TAccess access, RunView* view = nullptr);

// A whole disk's device node (/dev/sdb) or a disk image file.
TOpenedTarget OpenPhysicalDrive(const std::string& device, TAccess access, RunView* view = nullptr);

// Destroys the handle; a temporary file opened without keep is deleted with it.
void CloseTarget(std::unique_ptr<Target>& handle);

// Unmounts the device's file systems (up to tries times, 1 s apart), asks the user
// to replug the device and refreshes the device lists.
void DismountAndReplug(const std::string& device, int tries, RunView& view);

// The largest file a file system can hold, 0 for no limit ("FAT32" 4090 MiB,
// "FAT", "FAT12", "FAT16" 2 GiB - 1).
int64_t FileSystemSizeLimit(const std::string& fileSystemName);

// "a FIFO", "a block device", ...: what a file of this kind is, as the messages name it.
std::string FileTypeText(TFileType fileType);

// The warning shown when the temporary file is held to its file system's limit.
std::string FileSizeLimitMessage(int64_t size);

}  // namespace drovask
