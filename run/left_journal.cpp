/*
 * Deals with the record that an interrupted probe or speed check left of the data it overwrote,
 * and words the messages about it. The main path looks the record up by the device's identity,
 * settles the cases that need no question, then takes exclusive locks, asks, and writes the old
 * data back. The record file is the only state that outlasts the run, so it is removed only when
 * it has nothing left to give: nothing was overwritten, the run overwrites the device anyway, or
 * the data went back. Each failure on the way leaves it in place for another try.
 */
#include "run/left_journal.h"

#include "engine/event_report.h"
#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/undo_journal.h"
#include "engine/undo_journal_file.h"
#include "platform/system_error.h"
#include "run/device_identity.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

// For a record that can still be used: the question declined, the device busy, or the reopening or
// the writing failed.
std::string StaysLine(const std::string& path) {
    return SafeFormat(Translate("tstJournalStays",
                                "The record stays in %s: the next run on this device offers "
                                "again to put the data back."),
                      {path});
}

// A record that cannot be read whole: what it kept is lost, the file is kept as it is.
std::string DamagedLine(const TLeftJournal& left) {
    // An empty range means that the damaged part did not even tell where its data belonged, so the
    // sentence names no place.
    if (left.damagedRange.Empty())
        return SafeFormat(Translate("tstJournalDamagedNoPlace",
                                    "The record in %s is damaged: the data of a range it "
                                    "kept, whose place cannot be read from it, cannot be put "
                                    "back."),
                          {left.path});
    return SafeFormat(Translate("tstJournalDamaged",
                                "The record in %s is damaged: the data at [%.8xh..%.8xh] "
                                "cannot be put back."),
                      {left.path, left.damagedRange.from, left.damagedRange.to});
}

// Promises no new offer, unlike StaysLine: a put-back cannot use up a damaged record, so it stays
// until someone deletes it.
std::string DamagedStaysLine(const std::string& path) {
    return SafeFormat(Translate("tstJournalDamagedStays",
                                "The damaged record stays in %s: the probe and the speed "
                                "check run on this device again once it is deleted."),
                      {path});
}

// Picks between two wordings; a writer other than the speed check is spoken of as the capacity
// probe.
bool BySpeedCheck(TJournalWriter writer) {
    return writer == TJournalWriter::SpeedCheck;
}

std::string FoundLine(const TLeftJournal& left) {
    const std::vector<TFormatArg> args = {static_cast<int64_t>(left.pid), left.Bytes(), left.path};
    if (BySpeedCheck(left.writer))
        return SafeFormat(Translate("tstJournalFoundSpeed",
                                    "An interrupted speed check (process %d) left %d bytes of "
                                    "this device overwritten; what they held is recorded in %s."),
                          args);
    return SafeFormat(Translate("tstJournalFound",
                                "An interrupted capacity probe (process %d) left %d bytes of "
                                "this device overwritten; what they held is recorded in %s."),
                      args);
}

// The question names the device, where the log line in FoundLine names the process and the
// record's file.
std::string OfferText(const TLeftJournal& left, const std::string& device) {
    if (BySpeedCheck(left.writer))
        return SafeFormat(Translate("tstJournalOfferSpeed",
                                    "An interrupted speed check left %d bytes of %s "
                                    "overwritten. Put back what they held?"),
                          {left.Bytes(), device});
    return SafeFormat(Translate("tstJournalOffer",
                                "An interrupted capacity probe left %d bytes of %s "
                                "overwritten. Put back what they held?"),
                      {left.Bytes(), device});
}

}  // namespace

// Two runs appear in the sentence: left.writer, which made the record, picks the text, and
// starter, which wants to begin now, fills its last place. A probe's record met by a speed check
// reads "an interrupted capacity probe overwrote ... the speed check starts only once that data is
// put back".
std::string LeftJournalRefusal(const TLeftJournal& left, TJournalWriter starter) {
    const std::string run = BySpeedCheck(starter)
                                ? Translate("tstJournalRunSpeed", "the speed check")
                                : Translate("tstJournalRunProbe", "the probe");
    if (BySpeedCheck(left.writer))
        return SafeFormat(Translate("tstJournalLeftSpeed",
                                    "A record of data that an interrupted speed check overwrote "
                                    "on this device is kept in %s: %s starts only once that "
                                    "data is put back."),
                          {left.path, run});
    return SafeFormat(Translate("tstJournalLeft",
                                "A record of data that an interrupted capacity probe overwrote "
                                "on this device is kept in %s: %s starts only once that data "
                                "is put back."),
                      {left.path, run});
}

// The error is the reason why there is no file, and goes into the brackets of the sentence.
std::string JournalInMemoryLine(TJournalWriter writer, const std::string& error) {
    if (BySpeedCheck(writer))
        return SafeFormat(Translate("tstJournalNoneSpeed",
                                    "The record of the data the speed check overwrites is kept "
                                    "in memory only (%s): if the program is killed, it cannot "
                                    "be put back."),
                          {error});
    return SafeFormat(Translate("tstJournalNone",
                                "The record of the data the probe overwrites is kept in memory "
                                "only (%s): if the program is killed, it cannot be put back."),
                      {error});
}

// Returns false exactly when a record was reported in the log and stays on file. True means that
// there was none to handle, that its writer still runs, or that it has been removed.
// openForWriting tells whether target's own handle can take the put-back; if not, reopen supplies
// one, and only after "Yes".
bool OfferLeftJournal(const TOpenedTarget& target, bool openForWriting, bool overwritesDevice,
                      const TOpenForWriting& reopen, RunLocks& locks, TActionContext& context) {
    if (!target.handle)
        return true;
    const TLeftJournal left = FindLeftJournal(DeviceIdentityOf(target.handle->Path(), target.size));
    // While its writer lives, the record belongs to a run in progress, and putting the data back
    // would spoil that run's work.
    if (!left.found || left.writerAlive)
        return true;
    RunView& view = context.view;
    // A record cut short matters unless the device shows that its write never came.
    const bool damaged = left.damaged && MayHoldWrittenData(*target.handle, left.damagedRange,
                                                            WrittenDataRecognizer(left.written));
    // A damaged record also ends here when its write never reached the device, since nothing was
    // lost then.
    if (left.records.empty() && !damaged) {
        // Killed before it overwrote anything.
        RemoveLeftJournal(left);
        return true;
    }
    // Comes before the locks and the question: data put back now would be overwritten by this very
    // run. A damaged record is dropped here too.
    if (overwritesDevice) {
        RemoveLeftJournal(left);
        view.AppendLog(SafeFormat(Translate("tstJournalDropped",
                                            "The record in %s of what an interrupted run left "
                                            "overwritten is deleted: this run overwrites the "
                                            "device."),
                                  {left.path}),
                       kLogBlack);
        return true;
    }
    view.AppendLog(FoundLine(left), kLogRed);
    if (damaged) {
        view.AppendLog(DamagedLine(left), kLogRed);
        // With no whole record there is nothing to offer, so no question is asked. If some are
        // whole, the run goes on to offer those, and the damage counts again at the end.
        if (left.records.empty()) {
            view.AppendLog(DamagedStaysLine(left.path), kLogBlack);
            return false;
        }
    }
    // A put-back writes: no other run may read or write the device meanwhile, or it would
    // see its data change under it.
    const ExclusiveRunLocks exclusive(locks);
    // The locks are taken before the question and their object lives until the function returns,
    // so the answer, the sorting and the writing all fall within its lifetime.
    if (!exclusive.Refused().empty()) {
        view.AppendLog(SafeFormat(Translate("tstJournalBusy",
                                            "The data cannot be put back while another run "
                                            "works on the device: %s"),
                                  {exclusive.Refused()}),
                       kLogRed);
        view.AppendLog(StaysLine(left.path), kLogBlack);
        return false;
    }
    const TMsgAnswer answer =
        Ask(view, OfferText(left, target.handle->Path()), Translate("tstWarning", "Warning"),
            TMsgIcon::Question, TMsgButtons::YesNo);
    // Any answer but "Yes" keeps the record, so closing the question loses nothing.
    if (answer != TMsgAnswer::Yes) {
        view.AppendLog(StaysLine(left.path), kLogBlack);
        return false;
    }
    // Declared outside the block below because writable is a bare pointer into it and is used
    // until the end of the function.
    TOpenedTarget reopened;
    Target* writable = target.handle.get();
    if (!openForWriting) {
        reopened = reopen();
        writable = reopened.handle.get();
        if (!writable) {
            view.AppendLog(SafeFormat(Translate("tstFileOrDeviceError", "File or device error: %s"),
                                      {reopened.errorText.empty() ? SystemErrorText(reopened.error)
                                                                  : reopened.errorText}),
                           kLogRed);
            view.AppendLog(StaysLine(left.path), kLogBlack);
            return false;
        }
    }
    // Only what still holds the interrupted run's data goes back: what was written there
    // since (a new file system, a copy) is the user's now.
    const TLeftRecords sorted =
        SortLeftRecords(*writable, left.records, WrittenDataRecognizer(left.written));
    // These ranges are only reported. They do not count as failures, so they do not keep the
    // record from being removed.
    for (const TByteRange& range : sorted.changedSince.Ranges())
        view.AppendLog(SafeFormat(Translate("tstJournalChangedSince",
                                            "The data at [%.8xh..%.8xh] was written again since "
                                            "the interrupted run: it is left as it is."),
                                  {range.from, range.to}),
                       kLogBlack);
    // The pointers refer to the elements of sorted.putBack, which stays unchanged and alive while
    // they are used.
    std::vector<const TUndoRecord*> records;
    for (const TUndoRecord& record : sorted.putBack)
        records.push_back(&record);
    TByteRangeSet failed = WriteRecordsBack(*writable, records);
    // Writes may be accepted and still fail on the way to the device, so the flush decides too.
    // Its error names no place: if no range is known to have failed, the whole device is taken as
    // failed, 0 to 4096 for a size of 4096, which keeps the record. Ranges that already failed
    // keep it by themselves.
    if (const int error = writable->Flush().error; error != 0 && failed.Empty())
        failed.Add({0, writable->Size()});
    if (!failed.Empty()) {
        for (const TByteRange& range : failed.Ranges())
            view.AppendLog(SafeFormat(Translate("tstCapNotRestored",
                                                "The data at [%.8xh..%.8xh] could not be put "
                                                "back."),
                                      {range.from, range.to}),
                           kLogRed);
        view.AppendLog(StaysLine(left.path), kLogBlack);
        return false;
    }
    // The whole records are back, but the damaged range is not, so the record is kept and the
    // result is false.
    if (damaged) {
        view.AppendLog(
            Translate("tstJournalRestBack", "The rest of the data of the device was put back."),
            kLogBlack);
        view.AppendLog(DamagedStaysLine(left.path), kLogBlack);
        return false;
    }
    // Only after the flush succeeded: until then the record may be the sole copy of the old data.
    RemoveLeftJournal(left);
    // Says nothing when every range was written again since, as no data went back: no records and
    // one changed range give no line, two records and one changed range give it.
    if (!records.empty() || sorted.changedSince.Empty())
        view.AppendLog(Translate("tstCapDataBack", "The data of the device was put back."),
                       kLogBlack);
    return true;
}

}  // namespace drovask
