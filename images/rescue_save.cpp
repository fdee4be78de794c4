#include "images/rescue_save.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/stream_steps.h"
#include "engine/target_access.h"
#include "images/image_file.h"
#include "images/image_messages.h"
#include "images/map_file.h"
#include "images/map_keeper.h"
#include "images/rescue_log.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

void Refuse(TTestResult& result, TActionContext& context, const std::string& line) {
    context.view.AppendLog(line, kLogRed);
    result.Status = trInvalidHandle;
    result.Message = Translate("tstMapRefused", "The rescue was not started.");
    result.ErrorCount = 0;
}

void ImageCreateFailed(const std::string& fileName, const EImageFileError& error,
                       TTestResult& result, TActionContext& context) {
    context.view.AppendLog(ImageFileErrorText(fileName, error), kLogRed);
    result.Status = trWriteError;
    result.Message = Translate("tstImgCreateError", "Error creating image file.");
    result.ErrorCount = 0;
}

int64_t FinishedEnd(const TRescueMap& map) {
    int64_t end = 0;
    for (const TArea& area : map.AreasOf(TAreaStatus::Finished))
        end = area.to;
    return end;
}

// The image and the map of a rescue that keeps a map file: the one it goes on with, or
// a new one. Empty (the refusal logged) when the two do not belong together.
struct TRescueFiles {
    std::optional<ImageFile> image;
    std::optional<TRescueMap> map;
    bool resumed = false;
};

// Whether the two names reach one file, also one that is not made yet.
bool NameOneFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(a, b, error))
        return true;
    const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
    return !first.empty() && first == second;
}

// A map made from another device would have the image hold two devices' data. A map
// without the device line (GNU ddrescue's, an older one) is gone on with unchecked.
bool MapFromThisDevice(const TMapFileLoad& load, const std::string& mapFile,
                       const std::string& device, TTestResult& result, TActionContext& context) {
    if (load.device.empty() || device.empty()) {
        const std::string line =
            load.device.empty()
                ? Translate("tstMapDeviceUnknown",
                            "The map file %s does not say which device it was made from: it "
                            "could not be checked that it belongs to this device.")
                : Translate("tstMapDeviceUnnamed",
                            "This device has no serial number or backing file that tells it "
                            "from another: it could not be checked that the map file %s "
                            "belongs to it.");
        context.view.AppendLog(SafeFormat(line, {mapFile}), kLogBlack);
        return true;
    }
    if (MapFileNamesDevice(load.device, device))
        return true;
    Refuse(result, context,
           SafeFormat(Translate("tstMapOtherDevice",
                                "The map file %s was made from another device (%s; this one is "
                                "%s): choose another name, or remove it for a new save. Nothing "
                                "was read."),
                      {mapFile, load.device, device}));
    return false;
}

TRescueFiles OpenRescueFiles(const std::string& fileName, const std::string& mapFile, int64_t size,
                             const std::string& device, TTestResult& result,
                             TActionContext& context) {
    TRescueFiles files;
    // The map is renamed into place over and over: under the image's name it would
    // replace the image it describes.
    if (NameOneFile(fileName, mapFile)) {
        Refuse(result, context,
               SafeFormat(Translate("tstMapIsImage",
                                    "The map file %s is the image itself: give the map file a "
                                    "name of its own (the image's name with .map added, say). "
                                    "Nothing was read."),
                          {mapFile}));
        return files;
    }
    TMapFileLoad load = LoadMapFile(mapFile);
    if (!load.map && load.error != ENOENT) {
        Refuse(result, context,
               SafeFormat(
                   Translate("tstMapUnreadable", "Cannot read the map file %s: %s"),
                   {mapFile, load.problem.empty() ? SystemErrorText(load.error) : load.problem}));
        return files;
    }
    TFileStatus image;
    const int examined = ExamineFile(fileName, false, image);
    if (examined != 0 && examined != ENOENT) {
        Refuse(result, context,
               SafeFormat(Translate("tstMapImageUnreadable", "Cannot open the image %s: %s"),
                          {fileName, SystemErrorText(examined)}));
        return files;
    }
    const bool imageExists = examined == 0;
    if (imageExists && image.type != TFileType::Regular) {
        // A rescue writes into the file itself, never through a link.
        Refuse(result, context, ImageNotRegularText(fileName, FileTypeText(image.type)));
        return files;
    }
    if (load.map) {
        if (load.map->Size() != size) {
            Refuse(result, context,
                   SafeFormat(Translate("tstMapSizeMismatch",
                                        "The map file %s covers %d bytes, the device has %d: "
                                        "it belongs to another device. Nothing was read."),
                              {mapFile, load.map->Size(), size}));
            return files;
        }
        if (!MapFromThisDevice(load, mapFile, device, result, context))
            return files;
        const int64_t needed = FinishedEnd(*load.map);
        if (!imageExists ? needed > 0 : image.size > size || image.size < needed) {
            Refuse(result, context,
                   SafeFormat(Translate("tstMapImageMismatch",
                                        "The image %s does not fit its map file %s: the map "
                                        "needs a raw image of up to %d bytes that holds the "
                                        "first %d. Nothing was read."),
                              {fileName, mapFile, size, needed}));
            return files;
        }
        files.resumed = true;
    } else if (imageExists) {
        Refuse(result, context,
               SafeFormat(Translate("tstMapImageWithoutMap",
                                    "The image %s exists, its map file %s does not: an image "
                                    "is continued only with its map file. Remove the image "
                                    "or choose another name."),
                          {fileName, mapFile}));
        return files;
    }
    try {
        if (!imageExists) {
            int error = 0;
            TFile created = TFile::Open(fileName, TFileOpen::CreateNew, error);
            if (!created.IsOpen())
                throw EImageFileError(error, "cannot create " + fileName);
        }
        files.image.emplace(ImageFile::OpenInPlace(fileName));
        // Two rescues into one image would each take the other's areas for unread.
        if (files.image->TryLockExclusive() != 0) {
            files.image.reset();
            Refuse(result, context,
                   SafeFormat(Translate("tstMapImageBusy",
                                        "Another run is writing the image %s: nothing was read."),
                              {fileName}));
            return files;
        }
        if (!files.image->Resize(size))
            throw EImageFileError(files.image->LastError(), "cannot extend " + fileName);
    } catch (const EImageFileError& error) {
        files.image.reset();
        ImageCreateFailed(fileName, error, result, context);
        return files;
    }
    files.map = load.map ? std::move(*load.map) : TRescueMap(size);
    return files;
}

// Whether a rescue that goes on with the map would read nothing at all.
bool NothingLeftToRead(const TRescueMap& map, int retries) {
    return map.PassesDone() && (retries == 0 || map.Total(TAreaStatus::Bad) == 0);
}

// Bytes written to the image between two starts of its writeback.
constexpr int64_t kWritebackEvery = int64_t{8} << 20;

// writeBack: what was written starts on its way to the medium every few MiB, so that the
// sync before each map file finds little left to write. Not after every write: trimming and
// scraping write single sectors, and a writeback per sector costs more than the read.
Rescue::Sink SinkInto(ImageFile& image, bool writeBack) {
    struct TPending {
        int64_t from = 0, to = 0, bytes = 0;
    };
    return [&image, writeBack, pending = TPending{}](const uint8_t* data, int64_t offset,
                                                     int64_t length) mutable {
        if (!image.WriteAt(data, length, offset))
            return image.LastError();
        if (!writeBack)
            return 0;
        pending.from = pending.bytes == 0 ? offset : std::min(pending.from, offset);
        pending.to = pending.bytes == 0 ? offset + length : std::max(pending.to, offset + length);
        pending.bytes += length;
        if (pending.bytes >= kWritebackEvery) {
            image.StartWriteback(pending.from, pending.to - pending.from);
            pending = {};
        }
        return 0;
    };
}

void EndAs(TRescueEnd end, TTestResult& result) {
    if (end == TRescueEnd::Stopped)
        result.Status = trInterrupted;
    else if (end == TRescueEnd::WriteFailed)
        result.Status = trWriteError;
}

void SaveWithMapFile(const std::string& fileName, Target& target, int64_t size,
                     const TRescueSaveOptions& options, TTestResult& result,
                     TActionContext& context) {
    TRescueFiles files =
        OpenRescueFiles(fileName, options.mapFile, size, options.device, result, context);
    if (!files.image)
        return;
    TRescueMap& map = *files.map;
    if (files.resumed)
        context.view.AppendLog(
            SafeFormat(Translate("tstMapResumed",
                                 "Going on with the map file %s: %d bytes of %d are read."),
                       {options.mapFile, map.Total(TAreaStatus::Finished), size}),
            kLogBlack);
    // Going on reads nothing then: not to be taken for a new save of the device. Its bad
    // areas still count as the errors of the image.
    const bool nothingToRead = files.resumed && NothingLeftToRead(map, options.settings.retries);
    if (nothingToRead)
        context.view.AppendLog(
            SafeFormat(Translate("tstMapFinished",
                                 "The map file %s says this rescue is finished: nothing was "
                                 "read. Remove it, or choose another image name, for a new save."),
                       {options.mapFile}),
            kLogBlack);
    MapKeeper keeper(options.mapFile, *files.image, map, context, options.device);
    if (!keeper.Save()) {
        // Nothing was read: an image this run made goes again.
        if (!files.resumed) {
            files.image.reset();
            RemoveFile(fileName);
        }
        result.Status = trWriteError;
        result.Message = Translate("tstFileWriteError", "File write error.");
        return;
    }
    Rescue rescue(
        target, map, options.settings, SinkInto(*files.image, true),
        [&keeper](bool failure) { keeper.Checkpoint(failure); }, result, context);
    const TRescueEnd end = rescue.Run();
    // Whatever ended the run, the map says where it got to.
    const bool mapSaved = keeper.Save();
    const bool closed = files.image->SyncAndClose();
    EndAs(end, result);
    if (end == TRescueEnd::Done && (!mapSaved || !closed)) {
        result.Status = trWriteError;
        result.Message = Translate("tstFileWriteError", "File write error.");
    }
    ReportBadAreas(map, rescue.LastReadError(), result, context);
    const TImageOnMedium image = keeper.Failed() || !closed ? TImageOnMedium::MayMiss
                                 : nothingToRead            ? TImageOnMedium::NothingRead
                                                            : TImageOnMedium::Written;
    LogRescueSummary(map, rescue.PassesRun(), options.mapFile, mapSaved, context, image);
}

// A rescue writes its image in place and holds its lock: replacing that image would leave the
// rescue writing into a file nobody can reach.
bool ImageBeingRescued(const std::string& fileName) {
    TFileStatus status;
    if (ExamineFile(fileName, false, status) != 0 || status.type != TFileType::Regular)
        return false;  // no image to replace, or none that a save may write
    int error = 0;
    TFile existing = TFile::Open(fileName, TFileOpen::Read, error);
    return existing.IsOpen() && existing.TryLockExclusive() == EWOULDBLOCK;
}

// replacedMap: the map file of the image replaced (empty: none is kept). It goes before the
// new image takes the name, so that no map of the older image is ever left beside the new
// one, and is written anew, of the new image, after.
void SaveWithoutMapFile(const std::string& fileName, Target& target, int64_t size,
                        const TRescueSaveOptions& options, const std::string& replacedMap,
                        TTestResult& result, TActionContext& context) {
    if (ImageBeingRescued(fileName)) {
        Refuse(result, context,
               SafeFormat(Translate("tstMapImageBusy",
                                    "Another run is writing the image %s: nothing was read."),
                          {fileName}));
        return;
    }
    std::optional<ImageFile> file;
    try {
        file.emplace(ImageFile::CreateReplacing(fileName));
        LogRemovedLeftovers(*file, context.view);
    } catch (const EImageFileError& error) {
        ImageCreateFailed(fileName, error, result, context);
        return;
    }
    if (!file->Resize(size)) {
        Report(ChunkFailure(TFailure::ImageWrite, -1, -1, file->LastError()), result, context);
        result.Status = trWriteError;
        return;
    }
    TRescueMap map(size);
    Rescue rescue(
        target, map, options.settings, SinkInto(*file, false), [](bool) {}, result, context);
    const TRescueEnd end = rescue.Run();
    EndAs(end, result);
    ReportBadAreas(map, rescue.LastReadError(), result, context);
    if (end != TRescueEnd::Done)
        return;  // the partial image goes with the file object; an older one stays
    if (!replacedMap.empty()) {
        RemoveFile(replacedMap);
        TFileStatus left;
        const int examined = ExamineFile(replacedMap, false, left);
        if (examined != ENOENT) {
            context.view.AppendLog(
                SafeFormat(Translate("tstMapWriteError", "Cannot write the map file %s: %s"),
                           {replacedMap, SystemErrorText(examined == 0 ? EACCES : examined)}),
                kLogRed);
            result.Status = trWriteError;
            result.Message = Translate("tstFileWriteError", "File write error.");
            return;  // the older image stays with its map
        }
    }
    // An image whose last bytes never reached the disk is no image; only a complete one
    // takes the place of an older image of that name.
    if (!file->Commit()) {
        Report(ChunkFailure(TFailure::ImageWrite, -1, -1, file->LastError()), result, context);
        result.Status = trWriteError;
        return;
    }
    bool mapSaved = false;
    if (!replacedMap.empty()) {
        const int error = SaveMapFile(replacedMap, map, MapFileTimeNow(), options.device);
        mapSaved = error == 0;
        if (!mapSaved)
            context.view.AppendLog(
                SafeFormat(Translate("tstMapWriteError", "Cannot write the map file %s: %s"),
                           {replacedMap, SystemErrorText(error)}),
                kLogRed);
    }
    LogRescueSummary(map, rescue.PassesRun(), mapSaved ? replacedMap : std::string(), mapSaved,
                     context);
}

}  // namespace

std::string MapFileBeside(const std::string& imageFile) {
    return imageFile + ".map";
}

void SaveRawImage(const std::string& fileName, Target& target, int64_t size,
                  const TRescueSaveOptions& options, TTestResult& result, TActionContext& context) {
    ClearResult(result);
    TFileStatus image, map;
    const bool imageExists = ExamineFile(fileName, false, image) == 0;
    if (options.mapFile.empty()) {
        SaveWithoutMapFile(fileName, target, size, options, {}, result, context);
    } else if (imageExists && options.replaceImage && !NameOneFile(fileName, options.mapFile)) {
        // Agreed to: a new save, not the earlier rescue gone on with.
        context.view.AppendLog(
            SafeFormat(Translate("tstMapReplaced",
                                 "The new image replaces %s once it is whole, and its map file "
                                 "%s is made anew."),
                       {fileName, options.mapFile}),
            kLogBlack);
        SaveWithoutMapFile(fileName, target, size, options, options.mapFile, result, context);
    } else if (imageExists && options.mapFileOptional &&
               ExamineFile(options.mapFile, false, map) == ENOENT) {
        context.view.AppendLog(
            SafeFormat(Translate("tstMapNotBeside",
                                 "%s has no map file beside it: the new image replaces it once "
                                 "it is whole, and keeps no map file."),
                       {fileName}),
            kLogBlack);
        SaveWithoutMapFile(fileName, target, size, options, {}, result, context);
    } else {
        SaveWithMapFile(fileName, target, size, options, result, context);
    }
}

}  // namespace drovask
