#include "images/load_image.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/chunk_loop.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "engine/target_access.h"
#include "images/compressed_reader.h"
#include "images/image_file.h"
#include "images/image_messages.h"
#include "images/zim_format.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// A refused size shares the status of an invalid handle; only the message tells the two apart.
void SetSizeMismatch(TTestResult& result) {
    result.Status = trInvalidHandle;
    result.Message = Translate("tstImgSizeMismatch", "Image size mismatch.");
    result.ErrorCount = 0;
}

// What of the target is the image's now, when the image gave out partway.
void LogWrittenUpTo(RunView& view, int64_t position) {
    view.AppendLog(
        SafeFormat(Translate("tstImgWrittenUpTo", "The target was overwritten up to offset %.8xh."),
                   {position}),
        kLogRed);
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
        // A rescue writes its image in place and a test of an image file writes all of
        // it: an image read while it changes would leave the target a mix of two states.
        // The shared lock keeps such runs out for as long as the load reads.
        if (file->TryLockShared() != 0) {
            view.AppendLog(SafeFormat(Translate("tstImgBusy",
                                                "Another run is writing the image %s: nothing "
                                                "was written to the target."),
                                      {fileName}),
                           kLogRed);
            result.Status = trReadError;
            result.Message = Translate("tstImgOpenError", "Error opening image file.");
            result.ErrorCount = 0;
            return;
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
            const bool askable = imageSize > 0 && imageSize < size;
            const bool agreed =
                askable && Ask(view,
                               Translate("tstImgSizeLess",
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
                // Declined, nothing written: a stop by the user, not a failure.
                if (askable) {
                    result.Status = trInterrupted;
                    result.Message.clear();
                }
                return;
            }
        }

        const int64_t blockSize =
            BeginStreaming(context, ioUnit, size, Translate("tstWriting", "Writing"));
        {
            const ReadAhead::ReadFunction read = [&](uint8_t* data, int64_t, int64_t count,
                                                     int& error) {
                const int64_t got = reader ? reader->Read(data, count) : file->Read(data, count);
                error = reader ? reader->LastError() : file->LastError();
                return got;
            };
            // A stream that gave all its bytes is run on to its check value.
            const ReadAhead::EndFunction end = [&] {
                if (reader)
                    reader->CheckEnd();
            };
            // The image is read (or inflated) a few chunks ahead of the target writes.
            ReadAhead ahead(read, end, imageSize, blockSize, context.clock, 4);
            view.SetProgressMax(imageSize / kProgressUnit);
            view.SetProgress(0);

            ChunkLoop loop(imageSize, blockSize, result, context);
            TWriteSteps steps;
            steps.fill = [&](int64_t offset, int64_t length) -> const uint8_t* {
                const TReadChunk chunk = ahead.Next();
                if (chunk.got == length)
                    return chunk.data;
                Report(ChunkFailure(TFailure::ImageRead, offset, offset + length, chunk.error),
                       result, context);
                readFailed = true;
                return nullptr;
            };
            try {
                loop.WritePhase(*handle, steps);
                if (loop.Position() == imageSize)
                    ahead.Finish();
                if (readFailed && loop.Position() > 0)
                    LogWrittenUpTo(view, loop.Position());
            } catch (const EZimDamagedError& damage) {
                // Found after part of the target was written: what is there now is
                // said, and the target is flushed and replugged as after any load. A
                // checksum over the whole image that fails names no place: zlib compares
                // it only at the stream's end.
                if (damage.CheckValueWrong())
                    view.AppendLog(Translate("tstImgChecksumMismatch",
                                             "The image file's checksum does not match its "
                                             "data: the wrong data may be anywhere in what was "
                                             "written."),
                                   kLogRed);
                else
                    view.AppendLog(SafeFormat(Translate("tstImgDamagedAt",
                                                        "The image file is damaged at offset "
                                                        "%.8xh (offset %.8xh of the image it "
                                                        "holds): %s."),
                                              {damage.FileOffset(), damage.ImageOffset(),
                                               std::string(damage.what())}),
                                   kLogRed);
                LogWrittenUpTo(view, loop.Position());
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
        // A device that went away is not asked back.
        if (result.Status != trDeviceGone)
            DismountAndReplug(handle->Path(), 5, view);
    } catch (const std::exception&) {
        result.Status = trReadError;
        result.Message = Translate("tstImgOpenError", "Error opening image file.");
        result.ErrorCount = 0;
    }
}

}  // namespace drovask
