#include "images/image_messages.h"

#include "engine/safe_format.h"
#include "engine/translate.h"
#include "images/image_file.h"
#include "platform/system_error.h"

namespace drovask {

namespace {

std::string FileTypeText(TFileType fileType) {
    switch (fileType) {
        case TFileType::Directory:
            return Translate("tstFileTypeFolder", "a folder");
        case TFileType::Fifo:
            return Translate("tstFileTypeFifo", "a FIFO");
        case TFileType::BlockDevice:
            return Translate("tstFileTypeBlock", "a block device");
        case TFileType::CharacterDevice:
            return Translate("tstFileTypeCharacter", "a character device");
        case TFileType::Socket:
            return Translate("tstFileTypeSocket", "a socket");
        case TFileType::Link:
            return Translate("tstFileTypeLink", "a link that leads nowhere");
        default:
            return Translate("tstFileTypeOther", "a special file");
    }
}

}  // namespace

std::string ImageFileErrorText(const std::string& path, const EImageFileError& error) {
    if (error.FileType() != TFileType::None)
        return SafeFormat(Translate("tstImgNotRegular",
                                    "The image file %s is %s; an image can only be a regular "
                                    "file or a new name."),
                          {path, FileTypeText(error.FileType())});
    return SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                      {SystemErrorText(error.Code())});
}

}  // namespace drovask
