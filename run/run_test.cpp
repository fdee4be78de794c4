#include "run/run_test.h"

#include <cerrno>

#include "drivemap/drive_map.h"
#include "engine/capacity_full_test.h"
#include "engine/capacity_probe.h"
#include "engine/clock.h"
#include "engine/log_colors.h"
#include "engine/pattern_test.h"
#include "engine/read_stability_test.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/target_access.h"
#include "engine/text_routines.h"
#include "engine/translate.h"
#include "images/full_erase.h"
#include "images/image_kind.h"
#include "images/load_image.h"
#include "images/save_image.h"
#include "platform/system_error.h"
#include "run/low_level_init.h"
#include "run/run_log_lines.h"
#include "run/storage_conflicts.h"

namespace drovask {

namespace {

TAccess AccessFor(const TRunOptions& options) {
    switch (options.action) {
        case taReadTest:
        case taSave:
            return TAccess::Read;
        case taPartEdit:
            // Sector 0 is read and the question asked first: nothing is unmounted for it.
            // The device is opened for writing after the answer "Yes".
            return TAccess::Read;
        case taWriteTest:
            return options.patternMode == pmDelayedVerify ? TAccess::Read : TAccess::ReadWrite;
        default:
            return TAccess::ReadWrite;
    }
}

// Whether the run may write to its target, at its start or after a question.
bool WritesTarget(const TRunOptions& options) {
    if (options.action == taPartEdit)
        return !options.partitionJob.console || options.partitionJob.newSystemId != 0;
    return AccessFor(options) == TAccess::ReadWrite;
}

TOpenedTarget OpenFor(const TRunOptions& options, TAccess access, RunView& view) {
    switch (options.access) {
        case atTempFile: {
            const bool keep =
                options.action == taWriteTest && options.patternMode == pmDelayedWrite;
            // The probe's search needs the device's own addresses, which a file does not have.
            if (options.action == taCapacity && options.patternMode == cmProbe) {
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
        case atLogical:
            return OpenLogicalDrive(options.target, access, &view);
        case atPhysical:
            break;
    }
    return OpenPhysicalDrive(options.target, access, &view);
}

class PassLoop {
  public:
    PassLoop(TTestResult& result, TRunSummary& summary, TActionContext& context)
        : m_result(result), m_summary(summary), m_context(context) {}

    // A stop pressed after a pass ended starts no further pass: the run ends interrupted.
    bool ConditionHolds(int32_t passCount) {
        if (!PassConditionHolds(passCount, m_summary.passesDone, m_lastErrorCount, m_result.Status))
            return false;
        if (m_context.state.StopRequested) {
            m_result.Status = trInterrupted;
            return false;
        }
        return true;
    }

    void StartPass() { m_context.state.PassStartTick = m_context.clock.NowMs(); }

    void Bookkeeping() {
        m_summary.totalErrors += m_result.ErrorCount;
        m_lastErrorCount = m_result.ErrorCount;
        ++m_summary.passesDone;
        RunView& view = m_context.view;
        view.SetLabel(TLabel::CompletedCycles, std::to_string(m_summary.passesDone));
        view.SetLabel(TLabel::ErrorsFound, std::to_string(m_summary.totalErrors));
        m_readSpeed.AddPass(m_context.state.ReadSpeed);
        m_writeSpeed.AddPass(m_context.state.WriteSpeed);
        if (m_result.Status == trOk)
            view.AppendLog(
                SafeFormat(Translate("tstPassCompleted", "Pass #%d completed, %d errors found."),
                           {int64_t{m_summary.passesDone}, int64_t{m_result.ErrorCount}}),
                kLogBlack);
        view.ProcessMessages();
    }

    double AverageReadSpeed() const { return m_readSpeed.Average(); }
    double AverageWriteSpeed() const { return m_writeSpeed.Average(); }

  private:
    TTestResult& m_result;
    TRunSummary& m_summary;
    TActionContext& m_context;
    int32_t m_lastErrorCount = 0;
    TAverageSpeed m_readSpeed, m_writeSpeed;
};

// The image file as the run uses it: a save's name carries the extension of its kind,
// a load goes by what the file holds. False when the load must not go on.
bool PrepareImageFile(TRunOptions& options, RunView& view) {
    if (options.imageFile.empty() || (options.action != taSave && options.action != taLoad))
        return true;
    if (options.action == taSave) {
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
    return true;
}

// After a capacity check that found less than announced: one partition of the chosen
// type over the usable size only, made by low level initialization (with its question).
void PartitionUsableSize(Target* handle, const TOpenedTarget& target, int64_t usable,
                         const TPartitionJob& job, TTestResult& result, TActionContext& context) {
    RunView& view = context.view;
    if (usable < 0 || usable >= target.size) {
        view.AppendLog(Translate("tstCapNoPartition",
                                 "The device holds what it announces: no partition was made."),
                       kLogBlack);
        return;
    }
    view.AppendLog(SafeFormat(Translate("tstCapPartition",
                                        "One new partition over the usable %d bytes (%d MB):"),
                              {usable, usable / 1048576}),
                   kLogBlack);
    TTestResult partition;
    LowLevelInit(handle, target.geometry, usable, job, partition, context);
    if (partition.Status != trOk) {
        result.Status = partition.Status;
        result.Message = partition.Message;
    }
}

void ShowSpeeds(TActionContext& context) {
    context.view.SetLabel(TLabel::ReadSpeed, SpeedText(context.state.ReadSpeed));
    context.view.SetLabel(TLabel::WriteSpeed, SpeedText(context.state.WriteSpeed));
}

}  // namespace

bool NeedsDestroyConfirmation(const TRunOptions& options) {
    if (options.access == atTempFile)
        return false;
    if (options.action == taCapacity)
        return true;
    if (options.action == taWriteTest)
        return options.patternMode != pmDelayedVerify;
    // A load overwrites the target as surely as a write test.
    return options.action == taErase || options.action == taLoad;
}

bool ConfirmStart(const TRunOptions& options, bool skipConfirmation, RunView& view) {
    if (!NeedsDestroyConfirmation(options) || skipConfirmation)
        return true;
    if (options.action == taCapacity && options.patternMode == cmProbe && options.keepData) {
        const TMsgAnswer answer = view.MessageBox(
            Translate("tstCapKeepQuestion",
                      "The capacity probe writes test sectors to the device and then puts back "
                      "what they overwrote. File systems of the device are unmounted first; a "
                      "device unplugged during the probe loses up to 8 MB at its start.\r\r"
                      "Go on?") +
                "\r\r" + DestroyTargetLine(options),
            Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
        return answer == TMsgAnswer::Yes;
    }
    const TMsgAnswer answer = view.MessageBox(
        Translate(
            "tstDataWillDestroyed",
            "All data on the target device will be DESTROYED during this test!\r"
            "After testing, the selected partition or device must be re-formatted by the "
            "operating system format procedure.\r\rAre you really want to perform this test?") +
            "\r\r" + DestroyTargetLine(options),
        Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
    return answer == TMsgAnswer::Yes;
}

bool PassConditionHolds(int32_t passCount, int32_t passesDone, int32_t lastErrorCount,
                        uint8_t lastStatus) {
    const bool morePasses =
        passCount > passesDone || passCount == 0 || (passCount == -1 && lastErrorCount == 0);
    return morePasses && lastStatus == trOk;
}

TRunSummary RunTest(const TRunOptions& chosen, TActionContext& context) {
    RunView& view = context.view;
    TRunState& state = context.state;
    TRunSummary summary;
    TTestResult& result = summary.last;

    // The one place a stop is forgotten: one left from an earlier run. The actions only
    // read the flag, so a stop pressed between two passes ends the run.
    state.StopRequested = false;
    view.ClearLog();
    state.ReadSpeed = 0.0;
    state.WriteSpeed = 0.0;
    view.SetLabel(TLabel::CompletedCycles, "0");
    view.SetLabel(TLabel::ErrorsFound, "0");
    ShowSpeeds(context);
    view.SetLabel(TLabel::Elapsed, ElapsedText(0));
    view.SetLabel(TLabel::Remain, Translate("tstNA", "n/a"));

    view.AppendLog(RunStartLine(chosen, LocalTimeText()), kLogBlack);
    TRunOptions options = chosen;
    if (!PrepareImageFile(options, view)) {
        view.ShowPage(TPage::Log);
        return summary;
    }

    // Before the target is opened (which may unmount its file systems) and before an
    // image file is created: nothing is touched.
    const std::string conflict = StorageConflictOf(options, WritesTarget(options));
    if (!conflict.empty()) {
        view.AppendLog(conflict, kLogRed);
        result.Status = trWriteError;
        result.Message = conflict;
        view.ShowPage(TPage::Log);
        return summary;
    }

    TOpenedTarget target = OpenFor(options, AccessFor(options), view);
    if (!target.handle) {
        summary.openError = target.error;
        view.AppendLog(SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                                  {target.errorText.empty() ? SystemErrorText(target.error)
                                                            : target.errorText}),
                       kLogRed);
        view.ShowPage(TPage::Log);
        return summary;
    }
    summary.opened = true;
    state.RunStartTick = context.clock.NowMs();
    view.ShowPage(TPage::DriveMap);
    view.SetRunning(true);

    Target* handle = target.handle.get();
    PassLoop passes(result, summary, context);
    switch (options.action) {
        case taReadTest: {
            TReadReference reference;
            state.PassStartTick = state.RunStartTick.load();
            ReadStabilityTest(handle, target.ioUnit, target.size, true, reference, result, context);
            passes.Bookkeeping();
            while (passes.ConditionHolds(options.passCount)) {
                passes.StartPass();
                ReadStabilityTest(handle, target.ioUnit, target.size, false, reference, result,
                                  context);
                passes.Bookkeeping();
            }
            break;
        }
        case taWriteTest:
            while (passes.ConditionHolds(options.passCount) &&
                   !(summary.passesDone >= 1 && options.patternMode == pmDelayedWrite)) {
                passes.StartPass();
                PatternTest(handle, target.ioUnit, target.size, options.patternMode,
                            options.patternByte, result, context);
                passes.Bookkeeping();
            }
            if (options.patternMode == pmDelayedWrite && options.access != atTempFile)
                DismountAndReplug(options.target, 5, view);
            break;
        case taSave:
        case taLoad:
            // No file chosen (the dialog was cancelled): nothing runs, and the run completes.
            if (options.imageFile.empty())
                break;
            passes.StartPass();
            if (options.action == taSave)
                SaveImage(options.imageFile, handle, target.size, target.ioUnit, options.compressed,
                          result, context);
            else
                LoadImage(options.imageFile, handle, target.size, target.ioUnit, options.compressed,
                          result, context);
            passes.Bookkeeping();
            break;
        case taErase:
            while (passes.ConditionHolds(options.passCount)) {
                passes.StartPass();
                FullErase(handle, target.ioUnit, target.size, summary.passesDone, result, context);
                passes.Bookkeeping();
            }
            break;
        case taCapacity: {
            int64_t usable = -1;
            passes.StartPass();
            if (options.patternMode == cmProbe) {
                TCapacitySettings settings;
                settings.keepData = options.keepData;
                TCapacityReport report;
                CapacityProbe(handle, target.size, settings, report, result, context);
                if (report.complete)
                    usable = report.usableSize;
            } else {
                TFullTestReport report;
                CapacityFullTest(handle, target.ioUnit, target.size, report, result, context);
                if (report.complete)
                    usable = report.goodSize;
            }
            passes.Bookkeeping();
            if (options.partitionJob.newSystemId != 0 && result.Status == trOk)
                PartitionUsableSize(handle, target, usable, options.partitionJob, result, context);
            break;
        }
        case taPartEdit:
            state.PassStartTick = 0;
            LowLevelInit(handle, target.geometry, target.size, options.partitionJob, result,
                         context, [&] { return OpenFor(options, TAccess::ReadWrite, view); });
            passes.Bookkeeping();
            break;
    }

    view.AppendLog("", kLogDefault);
    switch (result.Status) {
        case trOk:
            view.AppendLog(
                SafeFormat(Translate("tstTestCompleted", "Test completed, total %d errors found."),
                           {summary.totalErrors}),
                kLogBlack);
            break;
        case trInvalidHandle:
        case trWriteError:
        case trReadError:
            view.AppendLog(SafeFormat(Translate("tstTestFail", "Test fail: %s"), {result.Message}),
                           kLogRed);
            break;
        case trInterrupted:
            view.AppendLog(SafeFormat(Translate("tstInterrupted",
                                                "Test interrupted by user, total %d errors found."),
                                      {summary.totalErrors}),
                           kLogBlack);
            break;
        default:
            break;
    }
    view.AppendLog(RunSummaryLine(context.clock.NowMs() - state.RunStartTick,
                                  passes.AverageReadSpeed(), passes.AverageWriteSpeed()),
                   kLogBlack);

    view.SetLabel(TLabel::Stage, Translate("tstReady", "Ready"));
    view.SetProgress(0);
    view.SetRunning(false);
    ShowSpeeds(context);
    CloseTarget(target.handle);
    view.ShowPage(TPage::Log);
    return summary;
}

}  // namespace drovask
