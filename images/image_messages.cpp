#include "images/image_messages.h"

#include <sys/stat.h>

#include "engine/safe_format.h"
#include "engine/translate.h"
#include "images/image_file.h"
#include "platform/system_error.h"

namespace drovask {

namespace {

std::string FileTypeText(unsigned fileType) {
    switch (fileType) {
        case S_IFDIR:
            return Translate("tstFileTypeFolder", "a folder");
        case S_IFIFO:
            return Translate("tstFileTypeFifo", "a FIFO");
        case S_IFBLK:
            return Translate("tstFileTypeBlock", "a block device");
        case S_IFCHR:
            return Translate("tstFileTypeCharacter", "a character device");
        case S_IFSOCK:
            return Translate("tstFileTypeSocket", "a socket");
        case S_IFLNK:
            return Translate("tstFileTypeLink", "a link that leads nowhere");
        default:
            return Translate("tstFileTypeOther", "a special file");
    }
}

}  // namespace

std::string ImageFileErrorText(const std::string& path, const EImageFileError& error) {
    if (error.FileType() != 0)
        return SafeFormat(Translate("tstImgNotRegular",
                                    "The image file %s is %s; an image can only be a regular "
                                    "file or a new name."),
                          {path, FileTypeText(error.FileType())});
    return SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                      {SystemErrorText(error.Code())});
}

}  // namespace drovask
