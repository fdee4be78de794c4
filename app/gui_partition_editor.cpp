#include "app/gui_partition_editor.h"

#include "app/gui_call.h"
#include "partition/dialogs/part_form.h"

namespace drovask {

TGuiPartitionEditor::TGuiPartitionEditor(QWidget* window, TFormTranslation translate)
    : m_window(window), m_translate(std::move(translate)) {}

TEditResult TGuiPartitionEditor::EditPartitionTable(Target& handle, int64_t deviceSize,
                                                    const TGeometry& geometry) {
    const TEditResult cancelled{};
    if (m_detached || !m_window)
        return cancelled;
    // The worker blocks here until the dialog is closed, so the handle is the dialog's
    // alone meanwhile.
    return CallInGuiThread(
        m_window.data(),
        [&]() -> TEditResult {
            if (m_detached || !m_window)
                return cancelled;
            TfPartitions dialog(m_window, m_translate);
            return dialog.EditPartitionTable(handle, deviceSize, geometry);
        },
        cancelled);
}

}  // namespace drovask
