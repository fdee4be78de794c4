#include "run/run_test.h"

#include "run/left_journal.h"
#include "run/run_locks.h"

#include <cerrno>

#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/target_access.h"
#include "images/image_kind.h"
#include "images/rescue_log.h"
#include "platform/system_error.h"
#include "run/action_runners.h"
#include "run/counting_target.h"
#include "run/pass_loop.h"
#include "run/run_log_lines.h"
#include "run/storage_conflicts.h"
#include "run/system_volume.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

TAccess AccessFor(const TRunOptions& options) {
    // The partition action reads sector 0 and asks its question first: nothing is
    // unmounted for it. The device is opened for writing after the answer "Yes".
    return OpensForWriting(options.action, options.variant) ? TAccess::ReadWrite : TAccess::Read;
}

// Whether the run may write to its target, at its start or after a question.
bool WritesTarget(const TRunOptions& options) {
    const bool onlyLists = options.partitionJob.console && options.partitionJob.newSystemId == 0;
    return MayWriteTarget(options.action, options.variant, onlyLists);
}

TOpenedTarget OpenFor(const TRunOptions& options, TAccess access, RunView& view) {
    switch (options.access) {
        case TAccessType::TempFile: {
            const bool keep = KeepsTempFile(options.action, options.variant);
            if (RowOf(options.action).variants == TVariantChoice::CapacityModes &&
                RowOf(options.capacityMode).needsDevice) {
                TOpenedTarget refused;
                refused.error = EINVAL;
                refused.errorText = Translate("tstCapProbeNeedsDevice",
                                              "The capacity probe needs a logical drive or a "
                                              "physical device; on a temporary file only the "
                                              "full test runs.");
                return refused;
            }
            return OpenTempFile(options.target, access, keep, view);
        }
        case TAccessType::Logical:
            return OpenLogicalDrive(options.target, access, &view);
        case TAccessType::Physical:
            break;
    }
    return OpenPhysicalDrive(options.target, access, &view);
}

// The image file as the run uses it: a save's name carries the extension of its kind,
// a load goes by what the file holds. False when the load must not go on.
bool PrepareImageFile(TRunOptions& options, RunView& view) {
    if (options.imageFile.empty() || !RowOf(options.action).needsImageFile)
        return true;
    if (options.action == TAction::Save) {
        options.imageFile = SavedImageName(options.imageFile, options.compressed);
    } else {
        switch (ImageFileContent(options.imageFile)) {
            case TImageContent::Compressed:
                options.compressed = true;
                break;
            case TImageContent::Raw:
                // Most likely a damaged compressed image: written raw it would put its
                // container onto the target.
                if (IsCompressedImageName(options.imageFile)) {
                    view.AppendLog(
                        SafeFormat(Translate("tstNotCompressedImage",
                                             "%s is named as a compressed image but does not "
                                             "start with a valid ZIM! header; nothing was "
                                             "written."),
                                   {options.imageFile}),
                        kLogRed);
                    return false;
                }
                options.compressed = false;
                break;
            case TImageContent::Unreadable:
                // The load itself reports why the file cannot be read.
                options.compressed = IsCompressedImageName(options.imageFile);
                break;
        }
    }
    view.AppendLog(ImageFileLine(options.imageFile, options.compressed), kLogBlack);
    if (options.action == TAction::Load)
        if (const std::string note = NeverReadNote(options.imageFile); !note.empty())
            view.AppendLog(note, kLogBlack);
    return true;
}

void ShowSpeeds(TActionContext& context) {
    context.view.SetLabel(TLabel::ReadSpeed, SpeedText(context.state.ReadSpeed));
    context.view.SetLabel(TLabel::WriteSpeed, SpeedText(context.state.WriteSpeed));
}

}  // namespace

// A load of a rescued image says in its question what the image never held.
std::string NeverReadLine(const TRunOptions& options) {
    if (options.action != TAction::Load || options.imageFile.empty())
        return {};
    const std::string note = NeverReadNote(options.imageFile);
    return note.empty() ? note : "\r\r" + note;
}

bool NeedsDestroyConfirmation(const TRunOptions& options) {
    // A temporary file holds nobody's data.
    if (options.access == TAccessType::TempFile)
        return false;
    return DestroysData(options.action, options.variant);
}

namespace {

// Whether the run destroys the device's data, which the user agreed to before it started
// (the keep-data probe and speed check put back what they write).
bool OverwritesWithConsent(const TRunOptions& options) {
    const bool keepsData =
        options.keepData &&
        (options.action == TAction::SpeedCheck ||
         (options.action == TAction::Capacity && options.capacityMode == TCapacityMode::Probe));
    return NeedsDestroyConfirmation(options) && !keepsData;
}

}  // namespace

namespace {

// A temporary file on the volume of the running system or the user's home fills it: every
// program that writes there fails for the time of the test.
bool ConfirmSystemVolumeFills(const TRunOptions& options, RunView& view) {
    if (options.access != TAccessType::TempFile || !WritesTarget(options))
        return true;
    const std::string volume = SystemVolumeOf(options.target);
    if (volume.empty())
        return true;
    const std::string text =
        volume == "/"
            ? SafeFormat(Translate("tstTempSystemVolume",
                                   "%s is on the volume that holds the running system (/). The "
                                   "test's temporary file fills all its free space for the time "
                                   "of the test: the system and every program that writes there "
                                   "may fail until the test ends.\r\rGo on?"),
                         {options.target})
            : SafeFormat(Translate("tstTempHomeVolume",
                                   "%s is on the volume that holds the home folder %s. The test's "
                                   "temporary file fills all its free space for the time of the "
                                   "test: every program that writes there may fail until the "
                                   "test ends.\r\rGo on?"),
                         {options.target, volume});
    return Ask(view, text, Translate("tstWarning", "Warning!"), TMsgIcon::Warning,
               TMsgButtons::YesNo) == TMsgAnswer::Yes;
}

}  // namespace

bool ConfirmStart(const TRunOptions& options, bool skipConfirmation, RunView& view) {
    if (skipConfirmation)
        return true;
    if (!ConfirmSystemVolumeFills(options, view))
        return false;
    if (!NeedsDestroyConfirmation(options))
        return true;
    if (options.action == TAction::SpeedCheck && options.keepData) {
        const TMsgAnswer answer =
            Ask(view,
                Translate("tstSpeedKeepQuestion",
                          "The speed check writes test data to regions spread over the device and "
                          "then puts back what they held. File systems of the device are "
                          "unmounted first; a device unplugged during the check loses up to "
                          "64 MB of one region.\r\rGo on?") +
                    "\r\r" + DestroyTargetLine(options),
                Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
        return answer == TMsgAnswer::Yes;
    }
    if (options.action == TAction::Capacity && options.capacityMode == TCapacityMode::Probe &&
        options.keepData) {
        const TMsgAnswer answer =
            Ask(view,
                Translate("tstCapKeepQuestion",
                          "The capacity probe writes test sectors to the device and then puts back "
                          "what they overwrote. File systems of the device are unmounted first; a "
                          "device unplugged during the probe loses up to 8 MB at its start.\r\r"
                          "Go on?") +
                    "\r\r" + DestroyTargetLine(options),
                Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
        return answer == TMsgAnswer::Yes;
    }
    const TMsgAnswer answer =
        Ask(view,
            Translate(
                "tstDataWillDestroyed",
                "All data on the target device will be DESTROYED during this test!\r"
                "After testing, the selected partition or device must be re-formatted by the "
                "operating system format procedure.\r\rAre you really want to perform this test?") +
                "\r\r" + DestroyTargetLine(options) + NeverReadLine(options),
            Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
    return answer == TMsgAnswer::Yes;
}

bool PassConditionHolds(int32_t passCount, int32_t passesDone, int32_t lastErrorCount,
                        uint8_t lastStatus) {
    const bool morePasses =
        passCount > passesDone || passCount == 0 || (passCount == -1 && lastErrorCount == 0);
    return morePasses && lastStatus == trOk;
}

TRunSummary RunTest(const TRunOptions& options, TActionContext& context) {
    TRunSummary summary;
    RunTest(options, context, summary);
    return summary;
}

void RunTest(const TRunOptions& chosen, TActionContext& context, TRunSummary& summary) {
    RunView& view = context.view;
    TRunState& state = context.state;
    summary = TRunSummary{};
    TTestResult& result = summary.last;

    // The one place a stop is forgotten: one left from an earlier run. The actions only
    // read the flag, so a stop pressed between two passes ends the run. The run's own stop
    // request sets it again, at once when it came before this point.
    state.StopRequested = false;
    const std::stop_callback stopOnRequest(context.stop, [&state] { state.StopRequested = true; });
    view.ClearLog();
    state.ReadSpeed = 0.0;
    state.WriteSpeed = 0.0;
    state.BytesRead = 0;
    state.BytesWritten = 0;
    state.Speeds.Clear();
    view.SetLabel(TLabel::CompletedCycles, "0");
    view.SetLabel(TLabel::ErrorsFound, "0");
    ShowSpeeds(context);
    view.SetLabel(TLabel::Elapsed, ElapsedText(0));
    view.SetLabel(TLabel::Remain, Translate("tstNA", "n/a"));

    view.AppendLog(RunStartLine(chosen, LocalTimeText()), kLogBlack);
    TRunOptions options = chosen;
    if (!PrepareImageFile(options, view)) {
        view.ShowPage(TPage::Log);
        return;
    }

    // Before the target is opened (which may unmount its file systems) and before an
    // image file is created: nothing is touched.
    // Another run of this program on the same device or file is never joined.
    RunLocks locks;
    std::string conflict = StorageConflictOf(options, WritesTarget(options));
    if (conflict.empty())
        conflict = TakeRunLocks(options, WritesTarget(options), locks);
    if (!conflict.empty()) {
        view.AppendLog(conflict, kLogRed);
        result.Status = trWriteError;
        result.Message = conflict;
        view.ShowPage(TPage::Log);
        return;
    }

    TOpenedTarget target = OpenFor(options, AccessFor(options), view);
    if (!target.handle) {
        summary.openError = target.error;
        view.AppendLog(SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                                  {target.errorText.empty() ? SystemErrorText(target.error)
                                                            : target.errorText}),
                       kLogRed);
        view.ShowPage(TPage::Log);
        return;
    }
    summary.opened = true;
    summary.targetSize = target.size;
    summary.sectorSize = target.geometry.bytesPerSector;
    CountTransfers(target.handle, state);
    state.RunStartTick = context.clock.NowMs();
    view.ShowPage(TPage::DriveMap);
    view.SetRunning(true);

    PassLoop passes(result, summary, context);
    const TOpenForWriting openForWriting = [&] {
        TOpenedTarget reopened = OpenFor(options, TAccess::ReadWrite, view);
        CountTransfers(reopened.handle, state);
        return reopened;
    };
    // What an interrupted probe overwrote goes back before this run touches the device.
    OfferLeftJournal(target, AccessFor(options) == TAccess::ReadWrite,
                     OverwritesWithConsent(options), openForWriting, locks, context);
    TActionRun run{options, target, passes, summary, result, context, openForWriting};
    RunnerOf(options.action)(run);
    // The lists no longer offer a device that went away (no replug refreshed them).
    if (result.Status == trDeviceGone)
        view.RefreshDeviceLists();

    TRunEvent end;
    end.type = TRunEventType::Result;
    end.status = result.Status;
    end.errors = summary.totalErrors;
    end.message = result.Message;
    Report(end, context);
    view.AppendLog(RunSummaryLine(context.clock.NowMs() - state.RunStartTick,
                                  passes.AverageReadSpeed(), passes.AverageWriteSpeed()),
                   kLogBlack);
    for (const std::string& line : summary.closingLines)
        view.AppendLog(line, kLogBlack);
    if (!state.Speeds.Empty()) {
        TRunEvent series;
        series.type = TRunEventType::SpeedSeries;
        series.speeds = state.Speeds.Points();
        series.stretch = state.Speeds.Stretch();
        Report(series, context);
    }

    view.SetLabel(TLabel::Stage, Translate("tstReady", "Ready"));
    view.SetProgress(0);
    view.SetRunning(false);
    ShowSpeeds(context);
    CloseTarget(target.handle);
    view.ShowPage(TPage::Log);
}

}  // namespace drovask
