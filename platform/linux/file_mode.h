/*
 * Translates the type bits of a stat mode into a TFileType. Permission bits are masked off first,
 * so 0100644 gives Regular, and unknown types give Other.
 */
#pragma once
// The file type of a stat mode.
#include <sys/stat.h>

#include "platform/file_type.h"

namespace drovask {

inline TFileType FileTypeOfMode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return TFileType::Regular;
        case S_IFDIR:
            return TFileType::Directory;
        case S_IFIFO:
            return TFileType::Fifo;
        case S_IFBLK:
            return TFileType::BlockDevice;
        case S_IFCHR:
            return TFileType::CharacterDevice;
        case S_IFSOCK:
            return TFileType::Socket;
        // Comes up for modes from lstat; stat follows the link and reports its target.
        case S_IFLNK:
            return TFileType::Link;
        default:
            return TFileType::Other;
    }
}

}  // namespace drovask
