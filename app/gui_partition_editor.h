#pragma once
// The window's partition editor: the run's worker hands it the open device, the
// Partitions dialog runs in the window's thread, and the worker waits for its outcome.
#include <QPointer>
#include <QWidget>
#include <atomic>

#include "partition/dialogs/part_edit.h"
#include "run/partition_editor.h"

namespace drovask {

class TGuiPartitionEditor : public PartitionEditor {
  public:
    // window: the parent the dialog is centred on; translate: the window's form translator.
    TGuiPartitionEditor(QWidget* window, TFormTranslation translate);

    // The window is going away: no dialog is shown any more, the run is cancelled.
    void Detach() { m_detached = true; }

    TEditResult EditPartitionTable(Target& handle, int64_t deviceSize,
                                   const TGeometry& geometry) override;

  private:
    QPointer<QWidget> m_window;
    TFormTranslation m_translate;
    std::atomic<bool> m_detached{false};
};

}  // namespace drovask
