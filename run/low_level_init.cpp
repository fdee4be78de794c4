/*
 * Lists a device's partition table and, when asked to, replaces it with a new one holding a single
 * FAT partition. LowLevelInit hands interactive jobs to a window; a console job reads and lists
 * sector 0, plans the change in a TPartitionTable and a TWriteQueue, and asks before anything is
 * written. WriteConfirmed then makes the writes, RereadTable presents the new partitions to the
 * system, and the table is read back for comparison. Failures that end the run go into the
 * result's Status and Message, while trouble with the system's view of a written table adds to
 * ErrorCount.
 */
#include "run/low_level_init.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "partition/fat_volume.h"
#include "partition/gpt_wipe.h"
#include "partition/guid_table.h"
#include "partition/partition_table.h"
#include "partition/write_queue.h"
#include "platform/disks.h"
#include "platform/stop_signals.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "platform/transfer.h"
#include "run/low_level_init_window.h"
#include "run/partition_listing.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr double kMiB = 1048576.0;

void Fail(TTestResult& result, uint8_t status, const std::string& message) {
    result.Status = status;
    result.Message = message;
}

void LogLines(RunView& view, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        view.AppendLog(line, kLogBlack);
}

// The table's classification, its rows and the free space.
void ListTable(TPartitionTable& table, TMbrCheck check, RunView& view) {
    view.AppendLog(MbrCheckText(check), kLogBlack);
    if (check == mcCorrupted)
        LogLines(view, MbrFaultLines(table.sector, table.Geometry(), table.DeviceSize()));
    // Without a signature there are no rows to trust, so the listing goes straight on to the free
    // space.
    if (check != mcNoSignature)
        LogLines(view, PartitionRows(table));
    LogLines(view, FreeSpaceLines(table));
}

}  // namespace

// Turns a refusal of PlanFatVolume into advice for the user. The size is worked out from 512-byte
// sectors: 4194304 sectors give 2048 MB. Too few clusters has two texts, since a small FAT32
// volume can become FAT16, while for FAT16 no smaller type is suggested.
std::string RefusalText(TFatRefusal refusal, uint8_t systemId, uint32_t sectors) {
    const double megabytes = double(sectors) * 512 / kMiB;
    switch (refusal) {
        case TFatRefusal::TooManyClusters:
            return SafeFormat(Translate("tstFat16TooLarge",
                                        "A FAT16 volume cannot hold %n MB: FAT16 holds at most "
                                        "65524 clusters of 64 KB. Choose FAT32 for this size."),
                              {megabytes});
        case TFatRefusal::TooFewClusters:
            if (IsFat32Type(systemId))
                return SafeFormat(Translate("tstFat32TooSmall",
                                            "A FAT32 volume needs at least 65525 clusters, more "
                                            "than %n MB hold. Choose FAT16 for this size."),
                                  {megabytes});
            return SafeFormat(Translate("tstFat16TooSmall",
                                        "A FAT16 volume needs at least 4085 clusters, more than "
                                        "%n MB hold."),
                              {megabytes});
        // None shares the text of an unsupported type, so a caller has to check that there is a
        // refusal first, as BuildNewTable does.
        case TFatRefusal::UnsupportedType:
        case TFatRefusal::None:
            break;
    }
    return Translate("tstSysIDNotSupported", "This System ID is not supported");
}

// Returns an empty string when there is nothing to warn about: another type than FAT16, a size
// that cannot be planned, or smaller clusters. The limit of 128 sectors is 128 * 512 = 65536
// bytes, the 64 KB the text names.
std::string LargeClusterNote(uint8_t systemId, uint32_t sectors) {
    if (!IsFat16Type(systemId))
        return {};
    const TFatLayout layout = PlanFatVolume(systemId, 0, sectors);
    if (layout.Refusal != TFatRefusal::None || layout.SectorsPerCluster < 128)
        return {};
    return SafeFormat(Translate("tstFat16BigClusters",
                                "A FAT16 volume of %n MB has clusters of 64 KB, which many "
                                "cameras and players cannot read; FAT32 suits this size."),
                      {double(sectors) * 512 / kMiB});
}

namespace {

// Builds the empty table with one partition over the whole free space, as the dialog
// does for the largest size, and queues its volume. False with the reason when none fits.
bool BuildNewTable(TPartitionTable& table, TWriteQueue& queue, const TPartitionJob& job,
                   const TGuidPartitionTable& guidTable, std::string& refusal) {
    // The old table is overwritten in memory here, so whoever still needs it must copy it
    // beforehand; LowLevelInit does so in listed.
    LoadMbrTemplate(table.sector);
    table.ResetNextFree();
    const TPartitionLayout partitionLayout =
        job.aligned ? TPartitionLayout::Aligned1M : TPartitionLayout::Cylinders;
    // Room is checked before an entry is made so that the refusal can name the reason for the
    // chosen layout. An aligned job gets its own text, because space may be free and still hold no
    // whole aligned MiB.
    if (!table.HasRoomForPartition(partitionLayout)) {
        refusal = job.aligned
                      ? SafeFormat(Translate("tstNoAlignedRoom",
                                             "No whole MiB is free behind the first MiB of the "
                                             "disk (%n MB): no aligned partition fits."),
                                   {double(table.AddressableBytes()) / kMiB})
                      : NoRoomText(table);
        return false;
    }
    const TMakeEntryResult made =
        table.MakeEntry(table.LargestSize(), job.newSystemId, partitionLayout);
    if (!made.Made()) {
        refusal = Translate("tstNoFreeSpace", "There is no free space on the device.");
        return false;
    }
    const TPartitionEntry& entry = made.entry;
    // The volume is planned from the entry's own start and length, which are what will be written.
    // A refusal returns before SetEntry and QueueBootArea, so the queue has gained nothing by
    // then.
    const TFatLayout layout = PlanFatVolume(job.newSystemId, entry.FirstSector, entry.SectorCount);
    if (layout.Refusal != TFatRefusal::None) {
        refusal = RefusalText(layout.Refusal, job.newSystemId, entry.SectorCount);
        return false;
    }
    SetEntry(table.sector, 0, entry);
    if (job.active)
        SetActive(table.sector, 0);
    // The boot area has to be queued before the GPT wipe: KeptSectors reads the queue to learn
    // which sectors the new volume claims. In the other order the wipe would not know about them
    // and could cover the new file system's sectors.
    QueueBootArea(queue, table.Geometry(), job.newSystemId, entry.FirstSector, entry.SectorCount);
    // No old partition is kept: the GUID partition table's sectors go wherever they lie
    // outside the new volume's queued sectors.
    if (RemovesGuidPartitionTable(guidTable, table.sector))
        QueueGptWipe(queue, guidTable, KeptSectors(TMasterBootRecord{}, table.sector, queue));
    table.UpdateNextFreeFromSector();
    return true;
}

// An answer other than Yes counts as a refusal. A job with skipQuestion set goes ahead without the
// box, so the removal of a GUID partition table is not mentioned in a question either.
bool Confirmed(const TPartitionJob& job, const TPartitionEntry& entry, bool removesGpt,
               const TGuidPartitionTable& guidTable, RunView& view, const std::string& device) {
    if (job.skipQuestion)
        return true;
    std::string question = SafeFormat(
        Translate("tstReplaceTable",
                  "All data on %s will be DESTROYED: its partition table is replaced "
                  "by one new %s partition of %n MB with an empty file system.\r\r"
                  "Do you want to write the new partition table to the device?"),
        {device, PartitionTypeName(entry.SystemID), double(entry.SectorCount) * 512 / kMiB});
    if (removesGpt)
        question += "\r\r" + GuidTableRemovedText(guidTable);
    const TMsgAnswer answer = Ask(view, question, Translate("tstWarning", "Warning!"),
                                  TMsgIcon::Warning, TMsgButtons::YesNo);
    return answer == TMsgAnswer::Yes;
}

}  // namespace

// Logs where the flush stopped, telling a position that could not be reached from a write that
// failed. The second line appears when later writes were skipped, which tells the user that sector
// 0 may not have been reached.
void ReportFlushFailure(const TFlushReport& report, RunView& view) {
    const std::string what =
        report.failedPositioning
            ? Translate("tstPartSeekError", "Cannot reach byte offset %d (%d bytes to write): %s")
            : Translate("tstPartWriteError", "Write error at byte offset %d (%d bytes): %s");
    view.AppendLog(
        SafeFormat(what, {report.failedOffset, report.failedLength, SystemErrorText(report.error)}),
        kLogRed);
    if (report.notAttempted > 0)
        view.AppendLog(SafeFormat(Translate("tstPartNotWritten",
                                            "%d further writes were not made; the partition table "
                                            "on the device may be the old one."),
                                  {int64_t{report.notAttempted}}),
                       kLogRed);
}

std::vector<TKernelPartition> KernelPartitionsOf(const TMasterBootRecord& table) {
    std::vector<TKernelPartition> partitions;
    for (int index = 0; index < kPartitionEntries; ++index) {
        const TPartitionEntry entry = table.Entry(index);
        if (entry.Empty() || entry.SectorCount == 0)
            continue;
        TKernelPartition partition;
        // The number comes from the slot in the table, not from the count of partitions found:
        // with slots 0 and 2 in use the list holds partitions 1 and 3.
        partition.number = index + 1;
        // Widened to 64 bits before the multiplication, since a 32-bit sector number times the
        // sector size can exceed 32 bits.
        partition.start = int64_t{entry.FirstSector} * kSectorBytes;
        // An extended partition is known by its first two sectors only, as the kernel
        // lists it: its logical partitions hold the rest.
        const bool extended =
            entry.SystemID == 0x05 || entry.SystemID == 0x0F || entry.SystemID == 0x85;
        // An extended partition of 5000 sectors is listed with 2, while one of a single sector
        // keeps its 1 and is not stretched past its end.
        const uint32_t sectors = extended && entry.SectorCount > 2 ? 2 : entry.SectorCount;
        partition.length = int64_t{sectors} * kSectorBytes;
        partitions.push_back(partition);
    }
    return partitions;
}

namespace {

// Why telling the system the partitions one by one failed, as a clause of the red line.
std::string TellingFailure(const TKernelPartitionsUpdate& update) {
    // Returns a clause without capital or full stop, because RereadTable sets it in the middle of
    // its own sentence.
    const std::string reason = SystemErrorText(update.error);
    const int64_t number = update.failedPartition;
    if (update.removing)
        return SafeFormat(
            Translate("tstOldPartitionNotRemoved", "its old partition %d could not be removed: %s"),
            {number, reason});
    return SafeFormat(Translate("tstPartitionNotAdded", "partition %d could not be added: %s"),
                      {number, reason});
}

}  // namespace

// Unmounts what the system may have mounted and has it take the new table. The table
// is on the device either way; a system that does not show its partitions is one
// error of the run: the device must be plugged in again before it is used.
void RereadTable(Target& handle, const TMasterBootRecord& written, TTestResult& result,
                 RunView& view) {
    const std::string device = handle.Path();
    if (device.empty() || !IsBlockDevice(device))
        return;  // an image file: no system view to refresh
    int error = 0;
    // Volumes mounted from the old layout must go before the system gets the new one. If one stays
    // mounted, the update is not tried. This counts in ErrorCount and leaves Status alone, as the
    // table itself has been written.
    if (!UnmountAllOf(device, error)) {
        view.AppendLog(SafeFormat(Translate("tstUnmountError", "Cannot unmount %s: %s"),
                                  {device, SystemErrorText(error)}),
                       kLogRed);
        ++result.ErrorCount;
        return;
    }
    const TKernelPartitionsUpdate update =
        handle.UpdateKernelPartitions(KernelPartitionsOf(written));
    // Reread and Told both end well, the second after the system refused to read the table itself.
    // Failed leaves the switch for the red line below, which gives both reasons: why the reread
    // failed and which partition could not be told.
    switch (update.way) {
        case TKernelPartitionsWay::Reread:
            view.AppendLog(
                Translate("tstRereadDone", "The system has read the new partition table."),
                kLogBlack);
            return;
        case TKernelPartitionsWay::Told:
            view.AppendLog(
                SafeFormat(Translate("tstPartitionsTold",
                                     "The system did not read the new partition table "
                                     "(%s): it was given the new partitions one by one."),
                           {SystemErrorText(update.rereadError)}),
                kLogBlack);
            return;
        case TKernelPartitionsWay::Failed:
            break;
    }
    view.AppendLog(
        SafeFormat(Translate("tstPartitionsNotTold",
                             "The system does not show the new partitions of %s: it did not read "
                             "the new partition table (%s), and %s. The new table is on the "
                             "device: unplug it and plug it in again before using it."),
                   {device, SystemErrorText(update.rereadError), TellingFailure(update)}),
        kLogRed);
    ++result.ErrorCount;
}

namespace {

// The device opened for writing after the answer, when it still holds the sector 0 and
// the size the question was asked on; else a null handle and the reason in result.
TOpenedTarget OpenWritable(const TOpenForWriting& openForWriting, int64_t size,
                           const TMasterBootRecord& listed, TTestResult& result) {
    // Each failure below returns with a null handle and a filled result, so the caller needs to
    // test the handle alone.
    TOpenedTarget opened = openForWriting();
    if (!opened.handle) {
        Fail(result, trWriteError,
             SafeFormat(
                 Translate("tstFileOrDeviceError", "File or device error: %s"),
                 {opened.errorText.empty() ? SystemErrorText(opened.error) : opened.errorText}));
        return opened;
    }
    TMasterBootRecord now;
    int error = 0;
    if (!ReadMBR(*opened.handle, now, error)) {
        Fail(result, trReadError,
             SafeFormat(Translate("tstMbrReadError", "Cannot read the master boot record: %s"),
                        {SystemErrorText(error)}));
        opened.handle.reset();
        return opened;
    }
    // The question may have been open for a long time and the device swapped or repartitioned
    // meanwhile. The whole of sector 0 and the size must match what was listed, as the queued
    // writes were planned for exactly that layout.
    if (now != listed || opened.size != size) {
        Fail(result, trInvalidHandle,
             Translate("tstTableChanged",
                       "The device changed after its partition table was read: nothing "
                       "was written."));
        opened.handle.reset();
    }
    return opened;
}

}  // namespace

// Returns the target that was written, or null with the reason in result. Without openForWriting
// that is handle itself; otherwise it is the one newly opened into opened. The caller supplies
// opened and must keep it as long as it uses the returned pointer, which does not own the target.
Target* WriteConfirmed(Target& handle, const TOpenForWriting& openForWriting, int64_t size,
                       const TMasterBootRecord& listed, TWriteQueue& queue,
                       const TMasterBootRecord& table, TOpenedTarget& opened, TTestResult& result,
                       RunView& view) {
    Target* writable = &handle;
    if (openForWriting) {
        opened = OpenWritable(openForWriting, size, listed, result);
        if (!opened.handle) {
            // The queued writes were planned for the device as it was listed, so they are dropped
            // when it cannot be opened or no longer matches.
            queue.ClearPendingWrites();
            return nullptr;
        }
        writable = opened.handle.get();
    }
    view.SetLabel(TLabel::Stage, Translate("tstWritingTable", "Writing the partition table"));
    const TFlushReport report = queue.FlushPendingWrites(*writable, table);
    if (!report.ok) {
        ReportFlushFailure(report, view);
        Fail(result, trWriteError,
             Translate("tstTableWriteFailed", "The new partition table could not be written."));
        return nullptr;
    }
    // Writes that were accepted may still sit in a cache. A failed flush therefore counts as a
    // failed table write, and the caller gets no handle to go on with.
    if (const int error = writable->Flush().error; error != 0) {
        view.AppendLog(SafeFormat(Translate("tstFlushError", "The device did not flush: %s"),
                                  {SystemErrorText(error)}),
                       kLogRed);
        Fail(result, trWriteError,
             Translate("tstTableWriteFailed", "The new partition table could not be written."));
        return nullptr;
    }
    return writable;
}

// Starts from 255 heads and 63 sectors of 512 bytes and takes over what the device reports where
// it is usable. With these defaults a cylinder has 255 * 63 * 512 = 8225280 bytes, so a device of
// 8000000000 bytes has 972 whole cylinders; the rest is cut off.
TGeometry PartitionGeometry(const DiskGeometry& found, int64_t size) {
    TGeometry geometry{0, 255, 63, 512};
    if (found.bytesPerSector != 0)
        geometry.BytesPerSector = found.bytesPerSector;
    // The packed fields hold at most 255 heads and 63 sectors per track.
    if (found.tracksPerCylinder >= 1 && found.tracksPerCylinder <= 255 &&
        found.sectorsPerTrack >= 1 && found.sectorsPerTrack <= 63) {
        geometry.TracksPerCylinder = found.tracksPerCylinder;
        geometry.SectorsPerTrack = found.sectorsPerTrack;
    }
    // The factors are nonzero after the checks above, so the division below is defined.
    const uint64_t cylinderBytes =
        uint64_t{geometry.TracksPerCylinder} * geometry.SectorsPerTrack * geometry.BytesPerSector;
    geometry.Cylinders = size > 0 ? static_cast<uint64_t>(size) / cylinderBytes : 0;
    return geometry;
}

// Runs one partition job, clearing result first. A job with newSystemId 0 just lists. In a console
// run nothing is written before WriteConfirmed, so the returns ahead of it leave the device as it
// was. The given handle may be open for reading only, provided openForWriting can supply a
// writable one.
void LowLevelInit(Target* handle, const DiskGeometry& deviceGeometry, int64_t size,
                  const TPartitionJob& job, TTestResult& result, TActionContext& context,
                  const TOpenForWriting& openForWriting) {
    RunView& view = context.view;
    view.SetProgress(0);
    view.ProcessMessages();
    result = TTestResult{};
    if (handle == nullptr || size <= 0) {
        Fail(result, trInvalidHandle, Translate("tstInvalidHanle", "Invalid handle."));
        return;
    }
    const TGeometry geometry = PartitionGeometry(deviceGeometry, size);
    // A disk of larger logical sectors is listed; tables and volumes are not made on it.
    const bool writable = geometry.BytesPerSector == 512;
    const auto refuseSectorSize = [&] {
        Fail(result, trInvalidHandle,
             SafeFormat(Translate("tstSectorNot512",
                                  "The device's logical sector is %d bytes: partition tables "
                                  "and FAT volumes are made here for 512-byte sectors only."),
                        {int64_t{geometry.BytesPerSector}}));
    };
    if (!job.console) {
        // The dialog lists a disk of larger logical sectors and changes nothing on it.
        EditInWindow(*handle, size, geometry, job.aligned, result, context, openForWriting);
        return;
    }

    // Sector 0 could not be read in full from anything smaller, so this is refused before the
    // first read.
    if (size < kSectorBytes) {
        Fail(result, trInvalidHandle,
             SafeFormat(Translate("tstDeviceTooSmall",
                                  "The device holds %d bytes, less than the sector of a "
                                  "partition table."),
                        {size}));
        return;
    }

    // A stop (Stop, or a stop signal that woke a read that hung) before the table is written
    // ends the run with nothing written: the tables read so far may be incomplete.
    const auto stopped = [&] {
        if (!context.state.StopRequested && !StopSignalReceived())
            return false;
        view.AppendLog(Translate("tstNothingWritten", "Nothing was written."), kLogBlack);
        // The message stays empty because the log already says that nothing was written.
        Fail(result, trInterrupted, "");
        return true;
    };

    TPartitionTable table(geometry, size);
    int error = 0;
    // The logical sector size is passed along because disks of larger sectors are listed too. The
    // read-back at the end omits it: by then such a disk has been refused.
    if (!ReadMBR(*handle, table.sector, error, geometry.BytesPerSector)) {
        // A read ended by a stop is turned into a stop request first, so that stopped() reports an
        // interrupted run instead of a read error.
        if (ClassifyError(*handle, error) == TTransferOutcome::Stop)
            context.state.StopRequested = true;
        if (stopped())
            return;
        Fail(result, trReadError,
             SafeFormat(Translate("tstMbrReadError", "Cannot read the master boot record: %s"),
                        {SystemErrorText(error)}));
        return;
    }
    view.AppendLog(
        SafeFormat(
            Translate("tstPartGeometry", "%s: %d bytes, %d cylinders of %d heads and %d sectors."),
            {handle->Path(), size, static_cast<int64_t>(geometry.Cylinders),
             int64_t{geometry.TracksPerCylinder}, int64_t{geometry.SectorsPerTrack}}),
        kLogBlack);
    ListTable(table, ValidateMBR(table.sector, geometry, size), view);
    const TGuidPartitionTable guidTable =
        writable ? FindGuidPartitionTable(*handle, size) : TGuidPartitionTable{};
    // Recorded before the check below, since a search cut short may have missed a GUID partition
    // table and the run must not plan its writes on that.
    if (guidTable.Stopped)
        context.state.StopRequested = true;
    if (stopped())
        return;
    if (guidTable.Found)
        view.AppendLog(GuidTableText(guidTable), kLogBlack);
    if (job.newSystemId == 0)
        return;
    // Refused here and not earlier, so that the user still gets the listing of a disk whose
    // sectors are not 512 bytes.
    if (!writable) {
        refuseSectorSize();
        return;
    }
    // Copied before BuildNewTable replaces table.sector. OpenWritable compares the reopened device
    // with this copy.
    const TMasterBootRecord listed = table.sector;

    TWriteQueue queue;
    std::string refusal;
    if (!BuildNewTable(table, queue, job, guidTable, refusal)) {
        Fail(result, trInvalidHandle, refusal);
        return;
    }
    view.AppendLog(Translate("tstNewTable", "The new partition table:"), kLogBlack);
    LogLines(view, PartitionRows(table));
    // The note about large clusters is logged before the question, while the user can still
    // decline and choose another type.
    const TPartitionEntry made = table.sector.Entry(0);
    if (const std::string note = LargeClusterNote(made.SystemID, made.SectorCount); !note.empty())
        view.AppendLog(note, kLogBlack);
    if (!Confirmed(job, table.sector.Entry(0), RemovesGuidPartitionTable(guidTable, table.sector),
                   guidTable, view, handle->Path())) {
        view.AppendLog(Translate("tstNothingWritten", "Nothing was written."), kLogBlack);
        Fail(result, trInterrupted, "");
        return;
    }
    // A stop that came in while the question was open, or before a job that skips it, is caught
    // here, the last check in this function before the writes.
    if (stopped())
        return;

    // Declared in this scope because handle may point into it after WriteConfirmed; rereading the
    // table and reading it back both need that target still open.
    TOpenedTarget opened;
    // Sector 0 joins the queue behind the boot area and any GPT wipe that BuildNewTable queued,
    // and not until the question is answered with yes or skipped.
    queue.AddPendingWrite(table.sector.Bytes.data(), kSectorBytes, 0);
    handle = WriteConfirmed(*handle, openForWriting, size, listed, queue, table.sector, opened,
                            result, view);
    if (handle == nullptr)
        return;
    // Trouble here is counted in result, but the run goes on, so the user still sees what is on
    // the device.
    RereadTable(*handle, table.sector, result, view);

    TPartitionTable written(geometry, size);
    if (!ReadMBR(*handle, written.sector, error)) {
        Fail(result, trReadError,
             SafeFormat(Translate("tstMbrReadError", "Cannot read the master boot record: %s"),
                        {SystemErrorText(error)}));
        return;
    }
    view.AppendLog(Translate("tstTableOnDevice", "The partition table now on the device:"),
                   kLogBlack);
    ListTable(written, ValidateMBR(written.sector, geometry, size), view);
    // Writes and flush may report success and the device still return something else. A single
    // differing byte in sector 0 turns the run into a write error, after the listing above has
    // shown what was read.
    if (written.sector != table.sector) {
        view.AppendLog(Translate("tstTableReadBackDiffers",
                                 "The partition table read back differs from the one written."),
                       kLogRed);
        Fail(result, trWriteError,
             Translate("tstTableWriteFailed", "The new partition table could not be written."));
    }
}

}  // namespace drovask
