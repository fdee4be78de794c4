#include "run/low_level_init_window.h"

#include "engine/log_colors.h"
#include "engine/run_view.h"
#include "engine/safe_format.h"
#include "engine/target_access.h"
#include "engine/translate.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "run/low_level_init.h"
#include "run/partition_editor.h"

namespace drovask {

void EditInWindow(Target& handle, int64_t size, const TGeometry& geometry, TTestResult& result,
                  TActionContext& context) {
    RunView& view = context.view;
    TPartitionEditStep step(handle, size, geometry);
    if (!view.RunInteractiveStep(step)) {
        result.Status = trInvalidHandle;
        result.Message =
            Translate("tstActionUnavailable", "This action is not available in this build.");
        return;
    }
    const TEditResult& edit = step.result;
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
        case TEditOutcome::WriteFailed:
            ReportFlushFailure(edit.flush, view);
            result.Status = trWriteError;
            result.Message =
                Translate("tstTableWriteFailed", "The new partition table could not be written.");
            return;
        case TEditOutcome::Written:
            break;
    }
    if (!handle.Flush()) {
        view.AppendLog(SafeFormat(Translate("tstFlushError", "The device did not flush: %s"),
                                  {SystemErrorText(handle.LastError())}),
                       kLogRed);
        result.Status = trWriteError;
        result.Message =
            Translate("tstTableWriteFailed", "The new partition table could not be written.");
        return;
    }
    if (edit.flush.written > 0)
        RereadTable(handle, view);
    DismountAndReplug(handle.Path(), 5, view);
}

}  // namespace drovask
