#include "images/save_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "drivemap/drive_map.h"
#include "engine/block_size.h"
#include "engine/chunk_loop.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "images/compressed_writer.h"
#include "images/image_file.h"
#include "images/image_messages.h"
#include "images/rescue.h"
#include "images/rescue_log.h"
#include "images/rescue_save.h"
#include "images/zim_format.h"
#include "platform/aligned_buffer.h"
#include "platform/file.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int64_t kRescueChunk = 65536;

bool DeviceOf(const std::filesystem::path& path, uint64_t& device) {
    TFileStatus info;
    if (ExamineFile(path.string(), true, info) != 0)
        return false;
    device = info.volume;
    return true;
}

}  // namespace

std::string ImageDrivePart(const std::string& fileName) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path directory = fs::absolute(fs::path(fileName), ignored).parent_path();
    uint64_t device{};
    while (!DeviceOf(directory, device)) {
        if (directory == directory.root_path() || directory.empty())
            return "/";
        directory = directory.parent_path();
    }
    for (;;) {
        const fs::path parent = directory.parent_path();
        uint64_t parentDevice{};
        if (parent == directory || !DeviceOf(parent, parentDevice) || parentDevice != device)
            return directory.string();
        directory = parent;
    }
}

void SaveImage(const std::string& fileName, Target* handle, int64_t size, uint32_t ioUnit,
               const TSaveSettings& settings, TTestResult& result, TActionContext& context) {
    const bool compressed = settings.compressed;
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
        if (Ask(view, question, Translate("tstWarning", "Warning"), TMsgIcon::Warning,
                TMsgButtons::YesNo) != TMsgAnswer::Yes) {
            result.Status = trInterrupted;
            result.Message.clear();
            result.ErrorCount = 0;
            return;
        }
    }

    TRescueSettings rescue;
    rescue.sectorSize = std::max<uint32_t>(settings.sectorSize, 1);
    rescue.retries = std::max(settings.retries, 0);
    if (compressed && !settings.mapFile.empty()) {
        view.AppendLog(Translate("tstMapCompressed",
                                 "A compressed image cannot be written in place, so it keeps "
                                 "no map file: rescue to a raw image (.img) with the map file, "
                                 "and compress it afterwards."),
                       kLogRed);
        result.Status = trInvalidHandle;
        result.Message = Translate("tstMapRefused", "The rescue was not started.");
        result.ErrorCount = 0;
        return;
    }
    if (!compressed) {
        rescue.chunkSize =
            BeginStreaming(context, ioUnit, size, Translate("tstReading", "Reading"));
        // A rescue of a failing device reads in small chunks, as GNU ddrescue does: a chunk
        // that fails is trimmed sector by sector, and on a dying card every one of those
        // reads counts.
        if (!settings.mapFile.empty())
            rescue.chunkSize = std::max<int64_t>(std::min<int64_t>(rescue.chunkSize, kRescueChunk) /
                                                     rescue.sectorSize * rescue.sectorSize,
                                                 rescue.sectorSize);
        TRescueSaveOptions options;
        options.settings = rescue;
        options.mapFile = settings.mapFile;
        options.mapFileOptional = settings.mapFileOptional;
        options.replaceImage = settings.replaceImage;
        options.device = settings.device;
        SaveRawImage(fileName, *handle, size, options, result, context);
        return;
    }

    // Declared before the writer, so that the writer (which writes into the file)
    // goes first. The file is a new one beside the image's name, removed unless the
    // complete image takes that name.
    std::optional<ImageFile> file;
    std::unique_ptr<CompressedWriter> writer;
    try {
        file.emplace(ImageFile::CreateReplacing(fileName));
        LogRemovedLeftovers(*file, view);
    } catch (const EImageFileError& error) {
        view.AppendLog(ImageFileErrorText(fileName, error), kLogRed);
        result.Status = trWriteError;
        result.Message = Translate("tstImgCreateError", "Error creating image file.");
        result.ErrorCount = 0;
        return;
    }
    try {
        ClearResult(result);
        bool writeFailed = false;
        int writeError = 0;
        // A failed write of the image names the system's reason, whichever layer met it.
        // It is reported last, after the unreadable ranges read so far, as the run's
        // result: the compressed writer meets it whenever its output fills a buffer.
        const auto failWrite = [&](int error) {
            writeError = error;
            writeFailed = true;
        };

        if (compressed) {
            try {
                WriteZimHeader(*file, size);
                writer = OpenCompressedWriter(*file, AvailableCores(), settings.compressionLevel);
            } catch (const EZimHeaderError&) {
                failWrite(file->LastError());
            }
        }
        const int64_t blockSize =
            BeginStreaming(context, ioUnit, size, Translate("tstReading", "Reading"));
        if (!writeFailed) {
            // The two chunks of the read-ahead: the next chunk is read while this one is
            // written to the image.
            AlignedBuffer buffer(static_cast<std::size_t>(blockSize) * 2);
            view.SetProgressMax(size / kProgressUnit);
            view.SetProgress(0);
            ChunkLoop loop(size, blockSize, result, context);
            // The stream is written in order: a chunk that fails is salvaged at once.
            TRescueMap map(size);
            rescue.chunkSize = blockSize;
            int readError = 0;
            int passes = 1;
            TReadSteps steps;
            steps.check = [&](const TReadChunk& chunk) {
                map.Set(chunk.offset, chunk.offset + chunk.length, TAreaStatus::Finished);
                return TChunkVerdict{Read, std::nullopt};
            };
            steps.failed = [&](const TReadChunk& chunk) {
                std::memset(chunk.data, 0, static_cast<std::size_t>(chunk.length));
                Rescue salvage(
                    *handle, map, rescue,
                    [&chunk](const uint8_t* data, int64_t offset, int64_t length) {
                        std::memcpy(chunk.data + (offset - chunk.offset), data,
                                    static_cast<std::size_t>(length));
                        return 0;
                    },
                    [](bool) {}, result, context);
                salvage.SalvageArea(chunk.offset, chunk.offset + chunk.length);
                if (salvage.LastReadError() != 0)
                    readError = salvage.LastReadError();
                passes = 2;
                bool bad = false;
                for (const TArea& area : map.AreasWithin(chunk.offset, chunk.offset + chunk.length))
                    bad |= area.status != TAreaStatus::Finished;
                return TChunkVerdict{bad ? PhysicalError : Read, std::nullopt};
            };
            steps.use = [&](const TReadChunk& chunk) {
                if (writer) {
                    try {
                        writer->Write(chunk.data, static_cast<std::size_t>(chunk.length));
                    } catch (const EImageFileError& error) {
                        failWrite(error.Code());
                    }
                } else if (file->Write(chunk.data, chunk.length) != chunk.length) {
                    failWrite(file->LastError());
                }
                return !writeFailed && result.Status != trDeviceGone;
            };
            const TPhaseEnd end = loop.ReadPhase(*handle, buffer.data(), steps);
            ReportBadAreas(map, readError, result, context);
            if (!writeFailed && !end.stopped && !end.deviceGone && result.Status != trDeviceGone &&
                !context.state.StopRequested)
                LogRescueSummary(map, passes, {}, false, context);
        }

        const bool stopped = context.state.StopRequested;
        // A device that went away leaves a partial image: it is removed, an older one stays.
        const bool deviceGone = result.Status == trDeviceGone;
        if (!stopped && !writeFailed && !deviceGone) {
            if (writer) {
                try {
                    writer->Finish();
                } catch (const EImageFileError& error) {
                    failWrite(error.Code());
                }
            }
            writer.reset();
            // An image whose last bytes never reached the disk is no image; only a
            // complete one takes the place of an older image of that name.
            if (!writeFailed && !file->Commit())
                failWrite(file->LastError());
        }
        writer.reset();
        if (writeFailed)
            Report(ChunkFailure(TFailure::ImageWrite, -1, -1, writeError), result, context);
        if (stopped)
            result.Status = trInterrupted;
        if (writeFailed)
            result.Status = trWriteError;
        file.reset();
    } catch (const std::exception&) {
        // The compressor failed, or memory ran out: the file goes, an older one stays.
        writer.reset();
        file.reset();
        result.Status = trWriteError;
        result.Message = Translate("tstImgCreateError", "Error creating image file.");
        result.ErrorCount = 0;
    }
}

}  // namespace drovask
