#include "images/save_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/stream_steps.h"
#include "engine/translate.h"
#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/zim_format.h"
#include "platform/aligned_buffer.h"
#include "platform/system_error.h"
#include "platform/target.h"

namespace drovask {

namespace {

bool DeviceOf(const std::filesystem::path& path, dev_t& device) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    device = info.st_dev;
    return true;
}

std::string ImageWriteErrorText(int error) {
    return SafeFormat(Translate("tstImgWriteError", "Error writing image file: %s"),
                      {SystemErrorText(error)});
}

}  // namespace

std::string ImageDrivePart(const std::string& fileName) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path directory = fs::absolute(fs::path(fileName), ignored).parent_path();
    dev_t device{};
    while (!DeviceOf(directory, device)) {
        if (directory == directory.root_path() || directory.empty())
            return "/";
        directory = directory.parent_path();
    }
    for (;;) {
        const fs::path parent = directory.parent_path();
        dev_t parentDevice{};
        if (parent == directory || !DeviceOf(parent, parentDevice) || parentDevice != device)
            return directory.string();
        directory = parent;
    }
}

void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               bool compressed, TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    RunView& view = context.view;
    if (size > kLargeImageSize) {
        const std::string question = SafeFormat(
            Translate("tstImgSizeMore",
                      "Do you REALLY want to write over then %d MBytes to the drive %s\\ ?"),
            {size / 1048576, ImageDrivePart(fileName)});
        if (view.MessageBox(question, Translate("tstWarning", "Warning"), TMsgIcon::Warning,
                            TMsgButtons::YesNo) != TMsgAnswer::Yes) {
            result.Status = trInterrupted;
            result.Message.clear();
            result.ErrorCount = 0;
            return;
        }
    }

    // Declared before the writer, so that the writer (which writes into the file)
    // goes first; the file deletes itself unless the image is kept.
    std::optional<ImageFile> file;
    std::unique_ptr<CompressedWriter> writer;
    bool created = false;
    try {
        file.emplace(ImageFile::Create(fileName));
        created = true;
        file->DeleteOnDestroy();
        context.state.StopRequested = false;
        ClearResult(result);
        bool writeFailed = false;

        if (compressed) {
            WriteZimHeader(*file, size);
            writer = OpenCompressedWriter(*file, AvailableCores());
        }
        const int64_t blockSize =
            BeginStreaming(context, ioUnit, size, Translate("tstReading", "Reading"));
        {
            AlignedBuffer buffer(static_cast<std::size_t>(blockSize));
            handle->Seek(0);
            view.SetProgressMax(size / kProgressUnit);
            view.SetProgress(0);

            TransferSpeed speed;
            int64_t pos = 0;
            do {
                const int64_t chunk = std::min(size - pos, blockSize);
                const uint64_t started = context.clock.NowUs();
                const int64_t got = handle->Read(buffer.data(), chunk);
                const uint64_t elapsed = context.clock.NowUs() - started;
                pos += chunk;
                if (got == chunk) {
                    context.state.ReadSpeed = speed.Add(got, elapsed);
                    context.driveMap.BlockAt(pos).SetColor(Read);
                } else {
                    context.driveMap.BlockAt(pos).SetColor(PhysicalError);
                    CountChunkError(result, context, ReadRangeText(pos - chunk, pos));
                    std::memset(buffer.data(), 0, static_cast<std::size_t>(chunk));
                    handle->Seek(pos);
                }
                view.SetProgress(pos / kProgressUnit);
                view.ProcessMessages();

                if (writer) {
                    writer->Write(buffer.data(), static_cast<std::size_t>(chunk));
                } else if (file->Write(buffer.data(), chunk) != chunk) {
                    view.AppendLog(ImageWriteErrorText(file->LastError()), kLogRed);
                    result.Message = Translate("tstFileWriteError", "File write error.");
                    writeFailed = true;
                }
            } while (pos < size && !context.state.StopRequested && !writeFailed);
        }

        const bool stopped = context.state.StopRequested;
        if (!stopped && !writeFailed) {
            if (writer)
                writer->Finish();
            writer.reset();
            // An image whose last bytes never reached the disk is no image.
            if (!file->SyncAndClose()) {
                view.AppendLog(ImageWriteErrorText(file->LastError()), kLogRed);
                result.Message = Translate("tstFileWriteError", "File write error.");
                writeFailed = true;
            }
        }
        writer.reset();
        if (stopped)
            result.Status = trInterrupted;
        if (writeFailed)
            result.Status = trWriteError;
        if (!stopped && !writeFailed)
            file->Keep();
        file.reset();
    } catch (const std::exception& error) {
        writer.reset();
        file.reset();
        // The system's reason, where there is one, beside the message of the closing line.
        if (const auto* fileError = dynamic_cast<const EImageFileError*>(&error)) {
            if (created)
                view.AppendLog(ImageWriteErrorText(fileError->Code()), kLogRed);
            else
                view.AppendLog(
                    SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                               {SystemErrorText(fileError->Code())}),
                    kLogRed);
        }
        result.Status = trWriteError;
        result.Message = Translate("tstImgCreateError", "Error creating image file.");
        result.ErrorCount = 0;
    }
}

}  // namespace drovask
