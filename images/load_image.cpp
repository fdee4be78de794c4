#include "images/load_image.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/stream_steps.h"
#include "engine/target_access.h"
#include "engine/translate.h"
#include "images/compressed_reader.h"
#include "images/image_file.h"
#include "images/image_messages.h"
#include "images/image_read_ahead.h"
#include "images/zim_format.h"
#include "platform/system_error.h"
#include "platform/target.h"

namespace drovask {

namespace {

void SetSizeMismatch(TTestResult& result) {
    result.Status = trInvalidHandle;
    result.Message = Translate("tstImgSizeMismatch", "Image size mismatch.");
    result.ErrorCount = 0;
}

// Why an image read came up short: the system's error, or the end of the image.
std::string ShortReadReason(int error) {
    if (error != 0)
        return SystemErrorText(error);
    return Translate("tstImgEndsEarly", "the image ends before its size");
}

}  // namespace

void LoadImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               bool compressed, TTestResult& result, TActionContext& context) {
    if (!handle || size <= 0) {
        SetInvalidHandle(result);
        return;
    }
    RunView& view = context.view;
    // The file outlives the reader that reads from it, and both the read-ahead that
    // uses them; all close on every path.
    std::optional<ImageFile> file;
    std::unique_ptr<CompressedReader> reader;
    try {
        try {
            file.emplace(ImageFile::OpenForReading(fileName));
        } catch (const EImageFileError& error) {
            view.AppendLog(ImageFileErrorText(fileName, error), kLogRed);
            throw;
        }
        ClearResult(result);
        bool readFailed = false;
        bool damaged = false;

        int64_t imageSize = 0;
        if (compressed) {
            imageSize = ReadZimHeader(*file);
            reader = std::make_unique<CompressedReader>(*file);
        } else {
            imageSize = file->Length();
            if (imageSize < 0)
                throw EImageFileError(file->LastError(), "cannot learn the image's length");
        }

        if (imageSize != size) {
            // An empty image has nothing to write: it is refused like a larger one.
            const bool agreed =
                imageSize > 0 && imageSize < size &&
                view.MessageBox(Translate("tstImgSizeLess",
                                          "The image size is less than the device or partition "
                                          "capacity! There is not safe to write this image. Do "
                                          "you want to proceed?"),
                                Translate("tstWarning", "Warning"), TMsgIcon::Warning,
                                TMsgButtons::YesNo) == TMsgAnswer::Yes;
            if (!agreed) {
                view.AppendLog(SafeFormat(Translate("tstImgSizes",
                                                    "The image holds %d bytes, the target %d "
                                                    "bytes."),
                                          {imageSize, size}),
                               kLogRed);
                SetSizeMismatch(result);
                return;
            }
        }

        const int64_t blockSize =
            BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
        {
            const ImageReadAhead::ReadFunction read = [&](uint8_t* data, int64_t count,
                                                          int& error) {
                const int64_t got = reader ? reader->Read(data, count) : file->Read(data, count);
                error = reader ? reader->LastError() : file->LastError();
                return got;
            };
            // A stream that gave all its bytes is run on to its check value.
            const ImageReadAhead::EndFunction end = [&] {
                if (reader)
                    reader->CheckEnd();
            };
            ImageReadAhead ahead(read, end, imageSize, blockSize);
            handle->Seek(0);
            view.SetProgressMax(imageSize / kProgressUnit);
            view.SetProgress(0);

            TransferSpeed speed;
            int64_t pos = 0;
            try {
                do {
                    const int64_t chunk = std::min(imageSize - pos, blockSize);
                    const ImageReadAhead::Chunk got = ahead.Next();
                    if (got.length != chunk) {
                        view.AppendLog(
                            SafeFormat(Translate("tstImgReadError", "Error reading image file: %s"),
                                       {ShortReadReason(got.error)}),
                            kLogRed);
                        result.Message = Translate("tstFileReadError", "File read error.");
                        readFailed = true;
                        break;
                    }
                    const uint64_t started = context.clock.NowUs();
                    const int64_t written = handle->Write(got.data, chunk);
                    const uint64_t elapsed = context.clock.NowUs() - started;
                    pos += chunk;
                    if (written == chunk) {
                        context.state.WriteSpeed = speed.Add(written, elapsed);
                        context.driveMap.BlockAt(pos).SetColor(Written);
                    } else if (StoppedBySignal(handle->LastError(), context)) {
                        break;  // a stop signal ended a write that hung: no defect
                    } else {
                        context.driveMap.BlockAt(pos).SetColor(PhysicalError);
                        CountChunkError(result, context, WriteRangeText(pos - chunk, pos));
                        handle->Seek(pos);
                    }
                    view.SetProgress(pos / kProgressUnit);
                    view.ProcessMessages();
                } while (pos < imageSize && !context.state.StopRequested);

                if (pos == imageSize)
                    ahead.Finish();
            } catch (const EZimDamagedError& damage) {
                // Found after part of the target was written: what is there now is
                // said, and the target is flushed and replugged as after any load.
                view.AppendLog(
                    SafeFormat(
                        Translate("tstImgDamagedAt",
                                  "The image file is damaged at offset %.8xh (offset "
                                  "%.8xh of the image it holds): %s."),
                        {damage.FileOffset(), damage.ImageOffset(), std::string(damage.what())}),
                    kLogRed);
                view.AppendLog(SafeFormat(Translate("tstImgWrittenUpTo",
                                                    "The target was overwritten up to offset "
                                                    "%.8xh."),
                                          {pos}),
                               kLogRed);
                damaged = true;
            }
        }
        if (context.state.StopRequested)
            result.Status = trInterrupted;
        if (readFailed)
            result.Status = trWriteError;
        if (damaged) {
            result.Status = trReadError;
            result.Message = Translate("tstImgDamaged", "The image file is damaged.");
        }

        FlushTarget(*handle, result, context);
        DismountAndReplug(handle->Path(), 5, view);
    } catch (const std::exception&) {
        result.Status = trReadError;
        result.Message = Translate("tstImgOpenError", "Error opening image file.");
        result.ErrorCount = 0;
    }
}

}  // namespace drovask
