#include "run/low_level_init_window.h"

#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/target_access.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "run/partition_editor.h"
#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

void EditInWindow(Target& handle, int64_t size, const TGeometry& geometry, bool aligned,
                  TTestResult& result, TActionContext& context,
                  const TOpenForWriting& openForWriting) {
    RunView& view = context.view;
    TPartitionEditStep step(handle, size, geometry);
    step.aligned = aligned;
    if (!view.RunInteractiveStep(step)) {
        result.Status = trInvalidHandle;
        result.Message =
            Translate("tstActionUnavailable", "This action is not available in this build.");
        return;
    }
    TEditResult& edit = step.result;
    switch (edit.outcome) {
        case TEditOutcome::Cancelled:
            result.Status = trInterrupted;
            return;
        case TEditOutcome::ReadFailed:
            result.Status = trReadError;
            result.Message =
                SafeFormat(Translate("tstMbrReadError", "Cannot read the master boot record: %s"),
                           {SystemErrorText(edit.error)});
            return;
        case TEditOutcome::Unchanged:
            // The device holds what it held: nothing to replug.
            view.AppendLog(Translate("tstNothingWritten", "Nothing was written."), kLogBlack);
            return;
        case TEditOutcome::Confirmed: {
            TOpenedTarget opened;
            Target* written = WriteConfirmed(handle, openForWriting, size, edit.readSector,
                                             edit.queue, edit.table, opened, result, view);
            if (written == nullptr)
                return;
            for (const std::string& note : edit.notes)
                view.AppendLog(note, kLogBlack);
            RereadTable(*written, edit.table, result, view);
            break;
        }
    }
    DismountAndReplug(handle.Path(), 5, view);
}

}  // namespace drovask
