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
#include "images/zim_format.h"
#include "platform/aligned_buffer.h"
#include "platform/file.h"
#include "platform/target.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

bool DeviceOf(const std::filesystem::path& path, uint64_t& device) {
    TFileStatus info;
    if (ExamineFile(path.string(), true, info) != 0)
        return false;
    device = info.volume;
    return true;
}

// Reads a chunk that failed again in pieces of the I/O unit: each piece that reads is
// kept, the others become zeros, and each run of unreadable pieces is one logged,
// counted range. True when a piece could not be read. A stop ends it early: the save
// is then given up anyway.
bool SalvageChunk(Target& target, uint8_t* data, int64_t start, int64_t length, int64_t piece,
                  TTestResult& result, TActionContext& context) {
    bool anyFailed = false;
    int64_t unreadableFrom = -1;
    int error = 0;
    const auto endRange = [&](int64_t end) {
        if (unreadableFrom >= 0)
            Report(ChunkFailure(TFailure::Read, unreadableFrom, end, error), result, context);
        unreadableFrom = -1;
    };
    for (int64_t offset = 0; offset < length; offset += piece) {
        const int64_t count = std::min(piece, length - offset);
        if (context.state.StopRequested) {
            std::memset(data + offset, 0, static_cast<std::size_t>(length - offset));
            return true;
        }
        const TTransfer read = target.ReadAt(start + offset, data + offset, count);
        if (ClassifyTransfer(target, read, count) == TTransferOutcome::Done) {
            endRange(start + offset);
            continue;
        }
        std::memset(data + offset, 0, static_cast<std::size_t>(count));
        anyFailed = true;
        if (unreadableFrom < 0) {
            unreadableFrom = start + offset;
            error = read.error;
        }
    }
    endRange(start + length);
    return anyFailed;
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
               bool compressed, TTestResult& result, TActionContext& context,
               int compressionLevel) {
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

    // Declared before the writer, so that the writer (which writes into the file)
    // goes first. The file is a new one beside the image's name, removed unless the
    // complete image takes that name.
    std::optional<ImageFile> file;
    std::unique_ptr<CompressedWriter> writer;
    try {
        file.emplace(ImageFile::CreateReplacing(fileName));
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
        // A failed write of the image names the system's reason, whichever layer met it.
        const auto failWrite = [&](int error) {
            Report(ChunkFailure(TFailure::ImageWrite, -1, -1, error), result, context);
            writeFailed = true;
        };

        if (compressed) {
            try {
                WriteZimHeader(*file, size);
                writer = OpenCompressedWriter(*file, AvailableCores(), compressionLevel);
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
            TReadSteps steps;
            steps.check = [](const TReadChunk&) { return TChunkVerdict{Read, std::nullopt}; };
            steps.failed = [&](const TReadChunk& chunk) {
                const bool unreadable = SalvageChunk(*handle, chunk.data, chunk.offset,
                                                     chunk.length, ioUnit, result, context);
                return TChunkVerdict{unreadable ? PhysicalError : Read, std::nullopt};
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
                return !writeFailed;
            };
            loop.ReadPhase(*handle, buffer.data(), steps);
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
