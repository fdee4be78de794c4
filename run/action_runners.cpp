#include "run/action_runners.h"

#include <iterator>
#include <memory>

#include "engine/capacity_full_test.h"
#include "engine/capacity_probe.h"
#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/pattern_test.h"
#include "engine/read_stability_test.h"
#include "engine/run_view.h"
#include "engine/speed_check.h"
#include "engine/stream_steps.h"
#include "engine/target_access.h"
#include "engine/undo_journal_file.h"
#include "images/full_erase.h"
#include "images/load_image.h"
#include "images/save_image.h"
#include "platform/disks.h"
#include "platform/system_error.h"
#include "run/device_identity.h"
#include "run/left_journal.h"
#include "run/low_level_init.h"
#include "run/pass_loop.h"
#include "run/speed_verdict.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

// The read test does not unmount: a file system in use there changes the data between
// passes, and the user must not take that for the device's fault.
void TellMountedReadWrite(const std::string& device, RunView& view) {
    if (!IsBlockDevice(device))
        return;
    for (const MountEntry& mount : MountsOf(device))
        if (!mount.readOnly)
            view.AppendLog(SafeFormat(Translate("tstReadTestMounted",
                                                "%s is mounted read-write at %s: what the system "
                                                "writes there during the test shows as changed "
                                                "data, not as a fault of the device."),
                                      {mount.source, mount.mountPoint}),
                           kLogRed);
}

void RunReadTest(TActionRun& run) {
    Target* handle = run.target.handle.get();
    TRunState& state = run.context.state;
    TReadReference reference;
    if (handle)
        TellMountedReadWrite(handle->Path(), run.context.view);
    run.passes.StartPass(state.RunStartTick);
    ReadStabilityTest(handle, run.target.ioUnit, run.target.size, true, reference, run.result,
                      run.context);
    run.passes.Bookkeeping();
    while (run.passes.ConditionHolds(run.options.passCount)) {
        run.passes.StartPass();
        ReadStabilityTest(handle, run.target.ioUnit, run.target.size, false, reference, run.result,
                          run.context);
        run.passes.Bookkeeping();
    }
}

void RunWriteTest(TActionRun& run) {
    const TRunOptions& options = run.options;
    const bool repeats = RepeatsByTestLength(options.action, options.variant);
    while (run.passes.ConditionHolds(options.passCount) &&
           !(run.summary.passesDone >= 1 && !repeats)) {
        run.passes.StartPass();
        PatternTest(run.target.handle.get(), run.target.ioUnit, run.target.size, options.variant,
                    options.patternByte, run.result, run.context,
                    options.access == TAccessType::TempFile);
        run.passes.Bookkeeping();
    }
    // What a delayed write left is verified after the device came back.
    if (options.variant == TPatternVariant::DelayedWrite &&
        options.access != TAccessType::TempFile && run.result.Status != trDeviceGone)
        DismountAndReplug(options.target, 5, run.context.view);
}

void RunPartEdit(TActionRun& run) {
    run.context.state.PassStartTick = 0;
    LowLevelInit(run.target.handle.get(), run.target.geometry, run.target.size,
                 run.options.partitionJob, run.result, run.context, run.openForWriting);
    run.passes.Bookkeeping(false);
}

// What the map file of a rescue records of the device it reads. A node name alone is no
// identity (the same card comes back under another one): nothing is recorded then. A
// whole loop device is its backing file: a rescue of the file goes on through the loop.
std::string RescueDeviceText(const TOpenedTarget& target) {
    const TDeviceIdentity identity = DeviceIdentityOf(target.handle->Path(), target.size);
    std::string key = identity.key;
    if (key.rfind("node:", 0) == 0)
        return {};
    const std::string backing = "backing:";
    if (key.rfind(backing, 0) == 0 && key.back() == '#')
        key = "file:" + key.substr(backing.size(), key.size() - backing.size() - 1);
    return key + ", " + std::to_string(identity.size) + " bytes";
}

void RunSave(TActionRun& run) {
    // No file chosen (the dialog was cancelled): nothing runs, and the run completes.
    if (run.options.imageFile.empty())
        return;
    run.passes.StartPass();
    TSaveSettings settings;
    settings.compressed = run.options.compressed;
    settings.sectorSize =
        run.target.geometry.bytesPerSector > 0 ? run.target.geometry.bytesPerSector : 512;
    settings.mapFile = run.options.mapFile;
    settings.mapFileOptional = run.options.mapFileOptional;
    settings.replaceImage = run.options.replaceImage;
    settings.device = RescueDeviceText(run.target);
    settings.retries = run.options.retries;
    settings.compressionLevel = run.options.compressionLevel;
    SaveImage(run.options.imageFile, run.target.handle.get(), run.target.size, run.target.ioUnit,
              settings, run.result, run.context);
    run.passes.Bookkeeping();
}

void RunLoad(TActionRun& run) {
    if (run.options.imageFile.empty())
        return;
    run.passes.StartPass();
    LoadImage(run.options.imageFile, run.target.handle.get(), run.target.size, run.target.ioUnit,
              run.options.compressed, run.result, run.context);
    run.passes.Bookkeeping();
}

// The passes run until their count, a Stop or an error ("until first error" runs on
// a good device until Stop, as the read and write tests do); the device is replugged
// once, after the last pass, also after a Stop, so that the system reads what the erase
// left. A device that went away is not asked back.
void RunErase(TActionRun& run) {
    while (run.passes.ConditionHolds(run.options.passCount)) {
        run.passes.StartPass();
        FullErase(run.target.handle.get(), run.target.ioUnit, run.target.size,
                  run.summary.passesDone, run.result, run.context);
        run.passes.Bookkeeping();
    }
    if (run.summary.passesDone > 0 && run.result.Status != trDeviceGone)
        DismountAndReplug(run.target.handle->Path(), 5, run.context.view);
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
    view.AppendLog(
        SafeFormat(Translate("tstCapPartition", "One new partition over the usable %d bytes (%s):"),
                   {usable, MegabytesText(usable)}),
        kLogBlack);
    TTestResult partition;
    // Flash memory: on 1 MiB boundaries, as suits its erase blocks.
    TPartitionJob aligned = job;
    aligned.aligned = true;
    LowLevelInit(handle, target.geometry, usable, aligned, partition, context);
    // Refused before anything was written (a type that does not fit the size): the check's
    // verdict stays the run's result, so that a script still reads the fake's exit status.
    if (partition.Status == trInvalidHandle) {
        view.AppendLog(SafeFormat(Translate("tstCapPartitionRefused", "No partition was made: %s"),
                                  {partition.Message}),
                       kLogRed);
    } else if (partition.Status != trOk) {
        result.Status = partition.Status;
        result.Message = partition.Message;
    }
}

// The window, after a check of a whole disk that found less than announced: the
// Partitions dialog over the usable size is offered (the console asks for it by /NEWPART).
bool OffersPartition(const TRunOptions& options, int64_t usable, int64_t size) {
    return !options.partitionJob.console && options.access == TAccessType::Physical && usable > 0 &&
           usable < size;
}

bool AgreesToPartition(RunView& view, int64_t usable, int64_t size) {
    const std::string text =
        SafeFormat(Translate("tstCapOfferPartition",
                             "The device holds only %s of the %s it announces. Make a partition "
                             "over the usable size in the Partitions dialog?"),
                   {MegabytesText(usable), MegabytesText(size)});
    return Ask(view, text, Translate("tstWarning", "Warning"), TMsgIcon::Question,
               TMsgButtons::YesNo) == TMsgAnswer::Yes;
}

// The record of what a run that keeps the data overwrites, on disk before each write.
// A record that an earlier run left (its data not put back) is never replaced: the run
// is refused then. Without a place for the record the run keeps it in memory.
bool OpenProbeJournal(TActionRun& run, TJournalWriter writer,
                      std::unique_ptr<UndoJournalFile>& journal) {
    RunView& view = run.context.view;
    const TDeviceIdentity identity = DeviceIdentityOf(run.target.handle->Path(), run.target.size);
    const TLeftJournal left = FindLeftJournal(identity);
    if (left.found) {
        const std::string refusal = LeftJournalRefusal(left, writer);
        view.AppendLog(refusal, kLogRed);
        run.result.Status = trWriteError;
        run.result.Message = refusal;
        return false;
    }
    int error = 0;
    journal = UndoJournalFile::Create(identity, writer, error);
    if (!journal)
        view.AppendLog(JournalInMemoryLine(writer, SystemErrorText(error)), kLogBlack);
    return true;
}

void CloseProbeJournal(std::unique_ptr<UndoJournalFile>& journal, bool allPutBack, RunView& view) {
    if (!journal)
        return;
    if (allPutBack) {
        journal->Remove();
        return;
    }
    view.AppendLog(SafeFormat(Translate("tstJournalStays",
                                        "The record stays in %s: the next run on this device "
                                        "offers again to put the data back."),
                              {journal->Path()}),
                   kLogBlack);
}

void RunCapacity(TActionRun& run) {
    const TRunOptions& options = run.options;
    Target* handle = run.target.handle.get();
    int64_t usable = -1;
    run.passes.StartPass();
    if (options.capacityMode == TCapacityMode::Probe) {
        TCapacitySettings settings;
        settings.keepData = options.keepData;
        std::unique_ptr<UndoJournalFile> journal;
        if (settings.keepData && handle &&
            !OpenProbeJournal(run, TJournalWriter::CapacityProbe, journal))
            return;
        settings.journal = journal.get();
        TCapacityReport report;
        CapacityProbe(handle, run.target.size, settings, report, run.result, run.context);
        CloseProbeJournal(journal, report.unrestored.empty(), run.context.view);
        if (report.complete)
            usable = report.usableSize;
    } else {
        TFullTestReport report;
        CapacityFullTest(handle, run.target.ioUnit, run.target.size, report, run.result,
                         run.context);
        if (report.complete)
            usable = report.goodSize;
    }
    run.passes.Bookkeeping();
    if (run.result.Status != trOk)
        return;
    if (options.partitionJob.newSystemId != 0)
        PartitionUsableSize(handle, run.target, usable, options.partitionJob, run.result,
                            run.context);
    else if (OffersPartition(options, usable, run.target.size) &&
             AgreesToPartition(run.context.view, usable, run.target.size))
        PartitionUsableSize(handle, run.target, usable, options.partitionJob, run.result,
                            run.context);
}

// The figures, the classes they meet and the card's claim, told after the closing line; a
// class the card claims and misses is an error found.
void RunSpeedCheck(TActionRun& run) {
    const TRunOptions& options = run.options;
    TSpeedCheckSettings settings;
    // The temporary file holds nobody's data.
    settings.keepData = options.keepData && options.access != TAccessType::TempFile;
    settings.randomPhaseMs = options.speedRandomMs;
    // The same record on disk as the capacity probe's, of what the check overwrites.
    std::unique_ptr<UndoJournalFile> journal;
    if (settings.keepData && run.target.handle &&
        !OpenProbeJournal(run, TJournalWriter::SpeedCheck, journal))
        return;
    settings.journal = journal.get();
    TSpeedCheckReport report;
    run.passes.StartPass();
    SpeedCheck(run.target.handle.get(), run.target.size, run.target.ioUnit, settings, report,
               run.result, run.context);
    CloseProbeJournal(journal, report.unrestored.empty(), run.context.view);
    if (report.complete) {
        const TCardRegisters card = options.access == TAccessType::TempFile
                                        ? TCardRegisters{}
                                        : ReadCardRegisters(run.target.handle->Path());
        const TRunEvent verdict = SpeedVerdict(report, card);
        Report(verdict, run.context);
        for (const std::string& name : verdict.claimsMissed)
            CountChunkError(run.result, run.context, MissedClaimLine(name));
        run.summary.closingLines = SpeedCheckLines(verdict);
    }
    run.passes.Bookkeeping();
}

struct TRunnerRow {
    TAction action;
    TActionRunner run;
};

// In the order of the action table.
constexpr TRunnerRow kRunners[] = {
    {TAction::ReadTest, RunReadTest}, {TAction::WriteTest, RunWriteTest},
    {TAction::PartEdit, RunPartEdit}, {TAction::Save, RunSave},
    {TAction::Load, RunLoad},         {TAction::Erase, RunErase},
    {TAction::Capacity, RunCapacity}, {TAction::SpeedCheck, RunSpeedCheck},
};

constexpr bool RunnersFollowTheTable() {
    if (std::size(kRunners) != std::size(kActions))
        return false;
    for (std::size_t i = 0; i < std::size(kActions); ++i)
        if (kRunners[i].action != kActions[i].action)
            return false;
    return true;
}
static_assert(RunnersFollowTheTable(), "every action of the table has its function, in order");

}  // namespace

TActionRunner RunnerOf(TAction action) {
    return kRunners[static_cast<std::size_t>(action)].run;
}

}  // namespace drovask
