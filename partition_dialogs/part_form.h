#pragma once
// The "Partitions" dialog: the partition table of a whole device in a list of its four
// entries, edited in memory (New..., Delete, Activate, Up, Dn, Load...). After OK and a
// last question that names the device, the table and the volumes of new partitions are
// handed back as a queue: the dialog itself only reads the device.
#include <QDialog>
#include <cstdint>
#include <memory>

#include "partition/guid_table.h"
#include "partition/mbr.h"
#include "partition/partition_table.h"
#include "partition/write_queue.h"
#include "partition_dialogs/part_edit.h"
#include "run/partition_editor.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace drovask {

class Target;

class TfPartitions : public QDialog {
    Q_OBJECT
  public:
    TfPartitions(QWidget* parent, TFormTranslation translate);
    ~TfPartitions() override;

    // The whole dialog on the device (open for reading is enough): read, check, edit, and
    // on OK and "Yes" the writes to make.
    TEditResult EditPartitionTable(Target& handle, int64_t deviceSize, const TGeometry& geometry);
    // Whether the New partition dialog starts with "Align to 1 MB" checked.
    void SetAlignByDefault(bool aligned) { m_alignByDefault = aligned; }

    // Its steps. Prepare reads sector 0 (an error box and false when it cannot), keeps the
    // copy the end compares with, checks the sector and lists it; Finish ends the dialog
    // with the user's choice: on OK, when anything changed, the question (No by default)
    // and on "Yes" the queue, the table last.
    bool Prepare(Target& handle, int64_t deviceSize, const TGeometry& geometry, int& error);
    TEditResult Finish(bool accepted);

    // Asks, by the sector's classification, whether to replace it by the empty table.
    void CheckMBR(TMasterBootRecord& sector);
    void FillList(const TMasterBootRecord& sector, bool showCorrupted);

    const TPartitionTable& Table() const { return *m_table; }
    const TMasterBootRecord& InitialSector() const { return m_initialSector; }
    const TWriteQueue& Queue() const { return m_queue; }

    void lvPartTableSelectItem();
    void btnNewClick();
    void btnDeleteClick();
    void btnActivateClick();
    void btnUpClick();
    void btnDnClick();
    void cbShowAllClick();
    void btnSaveClick();
    void btnLoadClick();

  private:
    int SelectedNumber() const;  // the selected row's "No.", -1 for none
    void SelectRow(int row);
    bool Ask(const QString& text);  // a Yes/No warning
    void Warn(const QString& text);
    void ShowError(const QString& text, bool icon = true);
    enum class TLoad { Loaded, Failed, NoTable };
    TLoad LoadSector(const QString& path);

    TFormTranslation m_translate;
    Target* m_handle = nullptr;
    std::unique_ptr<TPartitionTable> m_table;
    TMasterBootRecord m_initialSector;
    TGuidPartitionTable m_guidTable;  // as the disk held it when the dialog read it
    bool m_alignByDefault = false;
    bool m_readOnly = false;  // a disk of larger logical sectors: listed, never changed
    TWriteQueue m_queue;

    QGroupBox* gbPartTable = nullptr;
    QTreeWidget* lvPartTable = nullptr;
    QPushButton* btnNew = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnActivate = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnLoad = nullptr;
    QCheckBox* cbShowAll = nullptr;
    QPushButton* btnDn = nullptr;
    QPushButton* btnUp = nullptr;
    QPlainTextEdit* mmHint = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QFileDialog* sdPartTable = nullptr;
    QFileDialog* odPartTable = nullptr;
};

}  // namespace drovask
