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

std::string StaysLine(const std::string& path) {
    return SafeFormat(Translate("tstJournalStays",
                                "The record stays in %s: the next run on this device offers "
                                "again to put the data back."),
                      {path});
}

}  // namespace

bool OfferLeftJournal(const TOpenedTarget& target, bool openForWriting, bool overwritesDevice,
                      const TOpenForWriting& reopen, TActionContext& context) {
    if (!target.handle)
        return true;
    const TLeftJournal left = FindLeftJournal(DeviceIdentityOf(target.handle->Path(), target.size));
    if (!left.found || left.writerAlive)
        return true;
    RunView& view = context.view;
    if (left.records.empty()) {
        // Killed before it wrote anything: nothing was overwritten.
        RemoveLeftJournal(left);
        return true;
    }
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
    view.AppendLog(SafeFormat(Translate("tstJournalFound",
                                        "An interrupted capacity probe (process %d) left %d "
                                        "bytes of this device overwritten; what they held is "
                                        "recorded in %s."),
                              {static_cast<int64_t>(left.pid), left.Bytes(), left.path}),
                   kLogRed);
    const TMsgAnswer answer =
        Ask(view,
            SafeFormat(Translate("tstJournalOffer",
                                 "An interrupted capacity probe left %d bytes of %s "
                                 "overwritten. Put back what they held?"),
                       {left.Bytes(), target.handle->Path()}),
            Translate("tstWarning", "Warning"), TMsgIcon::Question, TMsgButtons::YesNo);
    if (answer != TMsgAnswer::Yes) {
        view.AppendLog(StaysLine(left.path), kLogBlack);
        return false;
    }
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
    std::vector<const TUndoRecord*> records;
    for (const TUndoRecord& record : left.records)
        records.push_back(&record);
    TByteRangeSet failed = WriteRecordsBack(*writable, records);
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
    RemoveLeftJournal(left);
    view.AppendLog(Translate("tstCapDataBack", "The data of the device was put back."), kLogBlack);
    return true;
}

}  // namespace drovask
