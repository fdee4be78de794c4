/*
 * Builds the texts and log lines that image saving and loading share about the image file. An open
 * error takes one of two paths: one that carries a file type is worded by what the path names, one
 * without is worded from the system's error code. The functions hold no state, and their wording
 * goes through Translate.
 */
#include "images/image_messages.h"

#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/target_access.h"
#include "images/image_file.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// An image file is opened through links, so a link named here is one that leads nowhere;
// every other kind is named as for a target.
std::string ImageFileTypeText(TFileType fileType) {
    if (fileType == TFileType::Link)
        return Translate("tstFileTypeLink", "a link that leads nowhere");
    return FileTypeText(fileType);
}

}  // namespace

std::string ImageNotRegularText(const std::string& path, const std::string& kind) {
    return SafeFormat(Translate("tstImgNotRegular",
                                "The image file %s is %s; an image can only be a regular "
                                "file or a new name."),
                      {path, kind});
}

std::string ImageFileErrorText(const std::string& path, const EImageFileError& error) {
    // TFileType::None marks an error that came from the system, so the code is used only then.
    if (error.FileType() != TFileType::None)
        return ImageNotRegularText(path, ImageFileTypeText(error.FileType()));
    return SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                      {SystemErrorText(error.Code())});
}

void LogRemovedLeftovers(const ImageFile& file, RunView& view) {
    // An empty list logs nothing, so callers need no check of their own.
    for (const std::string& path : file.RemovedLeftovers())
        view.AppendLog(SafeFormat(Translate("tstPartialRemoved",
                                            "Removed %s: a partial image that a save which was "
                                            "killed left behind."),
                                  {path}),
                       kLogBlack);
}

}  // namespace drovask
