/*
 * Turns the events of a run into log lines, error counts and the status and message of a result.
 * The builders near the end fill a TRunEvent, and Report passes it to the view's OnEvent before
 * writing anything itself. The Report that takes a result handles failures and the capacity
 * finding and sends the other types on to the shorter one. Within a failure the order of the tests
 * matters: a device that went comes first, then a failure of the probe, then the kind of chunk
 * failure.
 */
#include "engine/event_report.h"

#include "engine/log_colors.h"
#include "engine/stream_steps.h"
#include "platform/system_error.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string ErrorsFoundText() {
    return Translate("tstErrorsFound", "One or more errors found.");
}

// A failed chunk: its red line, "One or more errors found.", one error more, shown.
void Count(const std::string& line, TTestResult& result, TActionContext& context) {
    CountChunkError(result, context, line);
}

// A read that ends the pass is the pass's result, with no line of its own.
// The place in red, as every other read error names it; the reason is the pass's result.
// A short read failed where its data ended.
void EndPassOnRead(const TRunEvent& event, TTestResult& result, RunView& view) {
    // With from 10000h, to 20000h and got 4000h the red range starts at 14000h and the message
    // says 16384 from 65536 bytes. A failed read has a negative got, which the max turns into 0,
    // so its range starts at from.
    view.AppendLog(ReadRangeText(event.from + std::max<int64_t>(event.got, 0), event.to), kLogRed);
    result.Status = trReadError;
    if (event.got < 0)
        result.Message = SafeFormat(Translate("tstTotalReadError", "Device read error: %s"),
                                    {SystemErrorText(event.error)});
    else
        result.Message = SafeFormat(
            Translate("tstReadError", "Device read error, only %d from %d bytes was read."),
            {event.got, event.to - event.from});
}

// A device that went is the run's result, with no line of its own: the run ends at once.
void EndRunOnDeviceGone(const TRunEvent& event, TTestResult& result) {
    // Replaces whatever status and message the result had. ReportResult treats trDeviceGone as a
    // failed run and logs the message of its event in red.
    result.Status = trDeviceGone;
    result.Message =
        SafeFormat(Translate("tstDeviceGone", "The device is no longer present: %s (%s)."),
                   {event.device, SystemErrorText(event.error)});
}

std::string MismatchText(const TRunEvent& event) {
    // Offset 0 is a real start for a later write, so the test is for zero or more, and a negative
    // changedByFrom stands for none. This cause is tested first and hides a finding that is also
    // set.
    if (event.changedByFrom >= 0)
        return SafeFormat(Translate("tstChangedByLaterWrite",
                                    "The data at %.8xh was changed by a later write at "
                                    "[%.8xh..%.8xh]: the device does not hold what it "
                                    "announces; run the capacity check (/ACTION=6)."),
                          {event.at, event.changedByFrom, event.changedByTo});
    if (!event.finding.empty())
        return SafeFormat(Translate("tstCapSectorError",
                                    "Error at address %.8xh: found %s (%d bad sectors in "
                                    "[%.8xh..%.8xh])."),
                          {event.at, event.finding, event.badSectors, event.from, event.to});
    return SafeFormat(Translate("tstErrorAtExpectedFound",
                                "Error at address %.8xh: expected \"%s\", found \"%s\"."),
                      {event.at, ByteToBinary(static_cast<uint8_t>(event.expected)),
                       ByteToBinary(static_cast<uint8_t>(event.found))});
}

std::string FlushText(const TRunEvent& event) {
    return SafeFormat(Translate("tstFlushError", "Device flush error: %s"),
                      {SystemErrorText(event.error)});
}

// Data the probe could not put back fails a probe that had not failed already.
void ReportNotRestored(const TRunEvent& event, TTestResult& result, RunView& view) {
    view.AppendLog(SafeFormat(Translate("tstCapNotRestored",
                                        "The data at [%.8xh..%.8xh] could not be put back."),
                              {event.from, event.to}),
                   kLogRed);
    // An earlier failure such as trReadError keeps its status and message. An interrupted probe
    // becomes a write error, because the stop would otherwise hide that data was lost.
    if (result.Status == trOk || result.Status == trInterrupted) {
        result.Status = trWriteError;
        result.Message =
            Translate("tstCapDataLost", "The data of the device could not all be put back.");
    }
}

// A failure that ends the probe is its result, in red, and no error counted; the
// device's data is put back after it.
void ReportProbeFailure(const TRunEvent& event, TTestResult& result, RunView& view) {
    // Must come before the switch: a failed restore may not replace the failure that ended the
    // probe, whichever of read, write or flush went wrong.
    if (event.probeStep == TProbeStep::Restore) {
        ReportNotRestored(event, result, view);
        return;
    }
    std::string line;
    std::string message;
    // For reads and writes message stays empty, and the line then serves as the message too. A
    // flush gets the general message and keeps the system's reason in its line.
    switch (event.failure) {
        case TFailure::Read:
            line = event.probeStep == TProbeStep::Backup
                       ? SafeFormat(Translate("tstCapCannotKeep",
                                              "The data at [%.8xh..%.8xh] cannot be read, so it "
                                              "cannot be kept; nothing was written."),
                                    {event.from, event.to})
                       : ReadRangeText(event.from, event.to);
            break;
        case TFailure::Flush:
            line = FlushText(event);
            message = ErrorsFoundText();
            break;
        default:
            line = WriteRangeText(event.from, event.to);
            break;
    }
    view.AppendLog(line, kLogRed);
    result.Status = event.failure == TFailure::Read ? trReadError : trWriteError;
    result.Message = message.empty() ? line : message;
}

// The probe's finding: a device that holds less than it announces is one error.
void ReportCapacity(const TRunEvent& event, TTestResult& result, TActionContext& context) {
    // The MB figures are whole units of 1048576 bytes, rounded down: 8000000000 bytes give 7629
    // MB.
    const std::string line =
        SafeFormat(Translate("tstCapResult",
                             "Capacity: %s. Usable %d bytes (%d MB) of %d bytes (%d MB) announced; "
                             "found in %d ms."),
                   {CapacityKindName(event.capacity), event.usableSize, event.usableSize / 1048576,
                    event.announcedSize, event.announcedSize / 1048576,
                    static_cast<int64_t>(event.durationMs)});
    if (event.capacity != ckGood)
        Count(line, result, context);
    else
        context.view.AppendLog(line, kLogBlack);
}

void ReportFailure(const TRunEvent& event, TTestResult& result, TActionContext& context) {
    RunView& view = context.view;
    // Comes first because a device can go during any step, the probe's included, and that must set
    // trDeviceGone rather than count as a chunk error.
    if (event.deviceGone) {
        EndRunOnDeviceGone(event, result);
        return;
    }
    if (event.probeStep != TProbeStep::None) {
        ReportProbeFailure(event, result, view);
        return;
    }
    switch (event.failure) {
        case TFailure::Read:
            if (event.endsPass)
                EndPassOnRead(event, result, view);
            else
                Count(ReadRangeText(event.from, event.to), result, context);
            break;
        case TFailure::Write:
            Count(WriteRangeText(event.from, event.to), result, context);
            break;
        case TFailure::Mismatch:
            Count(MismatchText(event), result, context);
            break;
        // A negative from marks the event for the whole pass, and only that one raises ErrorCount;
        // a range may start at 0 and just adds its line. Three changed ranges make one error and
        // four red lines.
        case TFailure::Crc:
            // One error for the pass, then the ranges that changed.
            if (event.from < 0) {
                view.AppendLog(Translate("tstCRCError", "CRC error detected."), kLogRed);
                ++result.ErrorCount;
                result.Message = ErrorsFoundText();
            } else {
                view.AppendLog(SafeFormat(Translate("tstDataChangedAtRange",
                                                    "Data changed at range [%.8xh..%.8xh]."),
                                          {event.from, event.to}),
                               kLogRed);
            }
            break;
        case TFailure::Flush:
            Count(FlushText(event), result, context);
            break;
        // Error 0 means there is no system error to quote, so a fixed text about the early end
        // takes its place. Only the result's message is set here; its status and ErrorCount stay
        // as they are.
        case TFailure::ImageRead:
            view.AppendLog(SafeFormat(Translate("tstImgReadError", "Error reading image file: %s"),
                                      {event.error != 0 ? SystemErrorText(event.error)
                                                        : Translate("tstImgEndsEarly",
                                                                    "the image ends before its "
                                                                    "size")}),
                           kLogRed);
            result.Message = Translate("tstFileReadError", "File read error.");
            break;
        case TFailure::ImageWrite:
            view.AppendLog(SafeFormat(Translate("tstImgWriteError", "Error writing image file: %s"),
                                      {SystemErrorText(event.error)}),
                           kLogRed);
            result.Message = Translate("tstFileWriteError", "File write error.");
            break;
    }
}

void ReportResult(const TRunEvent& event, RunView& view) {
    // The blank line sets the closing line apart from the log above it; a status the switch does
    // not name leaves only this blank line.
    view.AppendLog("", kLogDefault);
    switch (event.status) {
        case trOk:
            view.AppendLog(
                SafeFormat(Translate("tstTestCompleted", "Test completed, total %d errors found."),
                           {event.errors}),
                kLogBlack);
            break;
        case trInvalidHandle:
        case trWriteError:
        case trReadError:
        case trDeviceGone:
            view.AppendLog(SafeFormat(Translate("tstTestFail", "Test fail: %s"), {event.message}),
                           kLogRed);
            break;
        case trInterrupted:
            view.AppendLog(SafeFormat(Translate("tstInterrupted",
                                                "Test interrupted by user, total %d errors found."),
                                      {event.errors}),
                           kLogBlack);
            break;
        default:
            break;
    }
}

}  // namespace

// Sets the failure, its range and the error code; the other fields, type included, keep the
// defaults of TRunEvent. ProbeFailure, MismatchAt and DeviceGoneFailure start from it and add
// their own.
TRunEvent ChunkFailure(TFailure failure, int64_t from, int64_t to, int error) {
    TRunEvent event;
    event.failure = failure;
    event.from = from;
    event.to = to;
    event.error = error;
    return event;
}

// The step must not be TProbeStep::None, since ReportFailure knows a probe's failure by it and
// would treat this one as an ordinary chunk failure.
TRunEvent ProbeFailure(TProbeStep step, TFailure failure, int64_t from, int64_t to, int error) {
    TRunEvent event = ChunkFailure(failure, from, to, error);
    event.probeStep = step;
    // Failing to put a range back does not end the pass, while a failure in any other step does.
    event.endsPass = step != TProbeStep::Restore;
    return event;
}

// The position at is an offset on the target, not an index into the chunk, while from and to span
// the chunk. Neither changedByFrom nor finding is set here, so MismatchText shows the two bytes
// unless the caller fills one of them.
TRunEvent MismatchAt(int64_t from, int64_t to, int64_t at, uint8_t expected, uint8_t found) {
    TRunEvent event = ChunkFailure(TFailure::Mismatch, from, to);
    event.at = at;
    event.expected = expected;
    event.found = found;
    return event;
}

// OnEvent is called inside the cases, not before the switch, because the types that fall through
// go to the shorter Report, which calls it itself; a call up here would show those events twice.
void Report(const TRunEvent& event, TTestResult& result, TActionContext& context) {
    switch (event.type) {
        case TRunEventType::ChunkFailed:
            context.view.OnEvent(event);
            ReportFailure(event, result, context);
            return;
        case TRunEventType::Capacity:
            context.view.OnEvent(event);
            ReportCapacity(event, result, context);
            return;
        case TRunEventType::PassStart:
        case TRunEventType::PassEnd:
        case TRunEventType::Question:
        case TRunEventType::Result:
        case TRunEventType::Rescue:
        case TRunEventType::SpeedSeries:
        case TRunEventType::SpeedCheck:
            break;
    }
    Report(event, context);
}

// There is no result to count on here, so a ChunkFailed or Capacity event given to this one
// reaches the view but leaves no log line and no error.
void Report(const TRunEvent& event, TActionContext& context) {
    context.view.OnEvent(event);
    switch (event.type) {
        case TRunEventType::PassEnd:
            // A pass with any status other than trOk gets no completion line, nor does one whose
            // event has passLine off.
            if (event.status == trOk && event.passLine)
                context.view.AppendLog(SafeFormat(Translate("tstPassCompleted",
                                                            "Pass #%d completed, %d errors found."),
                                                  {int64_t{event.pass}, event.errors}),
                                       kLogBlack);
            break;
        case TRunEventType::Result:
            ReportResult(event, context.view);
            break;
        case TRunEventType::ChunkFailed:  // count on a result: the other Report
        case TRunEventType::Capacity:
        case TRunEventType::SpeedSeries:  // a graph in the window, lines on the console
        case TRunEventType::SpeedCheck:   // its lines follow the closing line
        case TRunEventType::PassStart:
        case TRunEventType::Question:
        case TRunEventType::Rescue:  // its lines are the save's own
            break;
    }
}

TMsgAnswer Ask(RunView& view, const std::string& text, const std::string& caption, TMsgIcon icon,
               TMsgButtons buttons) {
    // The box comes first because the event carries the answer. The event goes straight to the
    // view: Report needs a TActionContext, and would do no more with a Question than call OnEvent.
    const TMsgAnswer answer = view.MessageBox(text, caption, icon, buttons);
    TRunEvent event;
    event.type = TRunEventType::Question;
    event.text = text;
    event.caption = caption;
    event.answer = answer;
    view.OnEvent(event);
    return answer;
}

}  // namespace drovask
