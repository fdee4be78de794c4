/*
 * Edits a master boot record in memory and hands the confirmed result to the caller as a queue of
 * writes. EditPartitionTable runs Prepare, the dialog and Finish in this order. Prepare reads
 * sector 0 into m_table and keeps a copy of it; the buttons then change m_table->sector, a new
 * partition also adds its volume to m_queue, and FillList rebuilds the rows from the sector after
 * such a change. Finish compares the sector with the copy, asks the user and moves the queue into
 * the result. Nothing here writes to the device.
 */
#include "partition_dialogs/part_form.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "images/image_file.h"
#include "images/image_start.h"
#include "images/zim_format.h"
#include "partition/fat_volume.h"
#include "partition/gpt_wipe.h"
#include "partition/partition_status.h"
#include "platform/system_error.h"
#include "platform/target.h"
#include "run/low_level_init.h"
#include "run/partition_listing.h"
#include "run/run_log_lines.h"
#include "text/safe_format.h"
#include "text/translate.h"
#include "widgets/named_widgets.h"
#include "widgets/qt_text.h"

namespace drovask {

namespace {

constexpr double kMiB = 1048576.0;
constexpr int64_t kSmallDevice = 536870912;  // 512 MiB: more partitions may not be seen
constexpr int64_t kTickUnits = 65536;        // one tick per 32 MiB

// The values serve both as column numbers of the list and as indexes into kColumns, so the two
// must keep the same order; colCount has to stay last.
enum TColumn {
    colNo,
    colStatus,
    colSystemId,
    colStartCyl,
    colStartHead,
    colStartSect,
    colSectors,
    colSize,
    colCount
};

struct TColumnLayout {
    const char* title;
    int width;
    Qt::Alignment alignment;
};

const TColumnLayout kColumns[colCount] = {
    {"No.", 30, Qt::AlignLeft},       {"Status", 65, Qt::AlignHCenter},
    {"SystemID", 80, Qt::AlignLeft},  {"StartCyl", 60, Qt::AlignLeft},
    {"StartHead", 60, Qt::AlignLeft}, {"StartSect", 60, Qt::AlignLeft},
    {"Sectors", 70, Qt::AlignLeft},   {"Size", 100, Qt::AlignRight},
};

// The parent owns the dialog, which is made once and shown again at each click. Saving accepts a
// new name, opening only an existing file; a name typed without a suffix gets the default one.
QFileDialog* TableDialog(QWidget* parent, const char* name, const char* title,
                         QFileDialog::AcceptMode mode, const QStringList& filters) {
    auto* dialog = Named(new QFileDialog(parent, QString::fromUtf8(title)), name);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    dialog->setDefaultSuffix(QStringLiteral("MBR"));
    dialog->setNameFilters(filters);
    dialog->setSizeGripEnabled(true);  // resizable; overwriting is confirmed by default
    return dialog;
}

// The line the main window's destructive question names its target by: node, size,
// model or backing file, labels, and the mount points that the write unmounts.
std::string DiskTargetLine(const Target& handle) {
    // Only the kind of access and the path are filled in; the other options keep their defaults.
    TRunOptions disk;
    disk.access = TAccessType::Physical;
    disk.target = handle.Path();
    return DestroyTargetLine(disk);
}

}  // namespace

// Builds and connects the widgets without reading a device; until Prepare has run there is no
// m_table. The translator is kept in a member because btnNewClick passes it on to the size dialog.
TfPartitions::TfPartitions(QWidget* parent, TFormTranslation translate)
    : QDialog(parent), m_translate(std::move(translate)) {
    setObjectName(QStringLiteral("fPartitions"));
    setWindowTitle(QStringLiteral("Partitions"));

    gbPartTable = Named(new QGroupBox(QStringLiteral(" Partition table "), this), "gbPartTable");
    lvPartTable = Named(new QTreeWidget(gbPartTable), "lvPartTable");
    lvPartTable->setRootIsDecorated(false);
    lvPartTable->setItemsExpandable(false);
    lvPartTable->setUniformRowHeights(true);
    lvPartTable->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPartTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPartTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPartTable->setAllColumnsShowFocus(true);
    lvPartTable->setColumnCount(colCount);
    QStringList titles;
    for (const TColumnLayout& column : kColumns)
        titles << QString::fromUtf8(column.title);
    lvPartTable->setHeaderLabels(titles);
    QHeaderView* header = lvPartTable->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    // The designed widths, grown only where the platform's font needs more for a title.
    int listWidth = 0;
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < colCount; ++column) {
        // A title 70 pixels wide needs 82 with its margin, so a column designed for 60 becomes 82
        // and one designed for 100 stays as it is. The sum of these widths fixes the width of the
        // list below.
        const int width =
            std::max(kColumns[column].width, metrics.horizontalAdvance(titles[column]) + 12);
        lvPartTable->setColumnWidth(column, width);
        lvPartTable->headerItem()->setTextAlignment(column,
                                                    kColumns[column].alignment | Qt::AlignVCenter);
        listWidth += width;
    }
    // The selection stays as visible when the list has no focus.
    QPalette palette = lvPartTable->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    lvPartTable->setPalette(palette);
    // High enough for the header and four rows of 22 pixels, one per entry of the table, so the
    // list needs no scrolling at that row height.
    lvPartTable->setFixedSize(listWidth + 2 * lvPartTable->frameWidth() + 4,
                              header->sizeHint().height() + 4 * 22 + 2 * lvPartTable->frameWidth());

    btnNew =
        Button(gbPartTable, "btnNew", "New...", "Initialize selected empty partition table entry");
    btnDelete = Button(gbPartTable, "btnDelete", "Delete", "Free selected partition table entry");
    btnActivate = Button(gbPartTable, "btnActivate", "Activate",
                         "Make selected partition table entry bootable and deactivate current "
                         "bootable record if any");
    btnSave = Button(gbPartTable, "btnSave", "Save...",
                     "Save entire MBR (including partition table) to the file");
    btnLoad = Button(gbPartTable, "btnLoad", "Load...",
                     "Write entire MBR (including partition table) from previosly saved MBR-file "
                     "or full image file to the current device");
    cbShowAll = Named(new QCheckBox(QStringLiteral("Show corrupted"), gbPartTable), "cbShowAll");
    cbShowAll->setToolTip(
        QStringLiteral("Show corrupted partition table entries in the partition table"));
    btnDn = Button(gbPartTable, "btnDn", "Dn", "Move selected partition table entry down");
    btnUp = Button(gbPartTable, "btnUp", "Up", "Move selected partition table entry up");
    // These five act on a selected row and wait for lvPartTableSelectItem to enable them. Save and
    // Load work on the whole sector and need no selection.
    for (QPushButton* button : {btnNew, btnDelete, btnActivate, btnDn, btnUp})
        button->setEnabled(false);
    // A button with autoDefault becomes the default while it has the focus; without it Enter stays
    // with OK.
    for (QPushButton* button : {btnNew, btnDelete, btnActivate, btnSave, btnLoad, btnDn, btnUp})
        button->setAutoDefault(false);

    mmHint = Named(new QPlainTextEdit(this), "mmHint");
    mmHint->setReadOnly(true);
    mmHint->setFrameShape(QFrame::NoFrame);
    mmHint->setFocusPolicy(Qt::NoFocus);
    QPalette hintPalette = mmHint->palette();
    // The field is made to look like a red label on the dialog's background. Set for all three
    // colour groups, the look stays the same when the window loses the focus or is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        hintPalette.setColor(group, QPalette::Base, hintPalette.color(group, QPalette::Window));
        hintPalette.setColor(group, QPalette::Text, Qt::red);
    }
    mmHint->setPalette(hintPalette);
    mmHint->setFixedHeight(3 * mmHint->fontMetrics().lineSpacing() + 8);

    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnOk->setDefault(true);
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
    btnCancel->setAutoDefault(false);

    sdPartTable =
        TableDialog(this, "sdPartTable", "Save partition table", QFileDialog::AcceptSave,
                    {QStringLiteral("MBR Images (*.mbr)"), QStringLiteral("All files (*)")});
    odPartTable =
        TableDialog(this, "odPartTable", "Load partition table", QFileDialog::AcceptOpen,
                    {QStringLiteral("MBR Images (*.mbr)"), QStringLiteral("Full images (*.img)"),
                     QStringLiteral("Compressed images (*.zim)"), QStringLiteral("All files (*)")});

    // The list with Up and Dn beside it, the entry and file buttons under it; the hint
    // under the box, OK and Cancel beside the hint.
    auto* moves = new QVBoxLayout;
    moves->addWidget(btnUp);
    moves->addWidget(btnDn);
    moves->addStretch(1);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(lvPartTable);
    listRow->addLayout(moves);
    auto* rowButtons = new QHBoxLayout;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{btnNew, btnDelete, btnActivate, btnSave, btnLoad})
        rowButtons->addWidget(widget);
    rowButtons->addStretch(1);
    rowButtons->addWidget(cbShowAll);
    auto* tableBox = new QVBoxLayout(gbPartTable);
    tableBox->addLayout(listRow);
    tableBox->addLayout(rowButtons);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mmHint, 1);
    auto* okCancel = new QVBoxLayout;
    okCancel->addWidget(btnOk);
    okCancel->addWidget(btnCancel);
    okCancel->addStretch(1);
    bottom->addLayout(okCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbPartTable);
    layout->addLayout(bottom);

    connect(lvPartTable, &QTreeWidget::itemSelectionChanged, this,
            &TfPartitions::lvPartTableSelectItem);
    connect(btnNew, &QPushButton::clicked, this, &TfPartitions::btnNewClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfPartitions::btnDeleteClick);
    connect(btnActivate, &QPushButton::clicked, this, &TfPartitions::btnActivateClick);
    connect(btnUp, &QPushButton::clicked, this, &TfPartitions::btnUpClick);
    connect(btnDn, &QPushButton::clicked, this, &TfPartitions::btnDnClick);
    // clicked, unlike toggled, is not sent when code sets the box, so only the user's click
    // rebuilds the list.
    connect(cbShowAll, &QCheckBox::clicked, this, &TfPartitions::cbShowAllClick);
    connect(btnSave, &QPushButton::clicked, this, &TfPartitions::btnSaveClick);
    connect(btnLoad, &QPushButton::clicked, this, &TfPartitions::btnLoadClick);
    // OK merely ends exec(). The question about writing comes from Finish, when this dialog is
    // already closed, so a No there does not lead back to the editing.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    if (m_translate)
        m_translate(this);
    // Fixed only after the translation, since the captions decide how much room the layout asks
    // for.
    setFixedSize(sizeHint());
}

TfPartitions::~TfPartitions() {
    m_queue.ClearPendingWrites();  // nothing unconfirmed reaches the device
}

// Returns one of four outcomes: ReadFailed with the error code from Prepare, or Cancelled,
// Unchanged or Confirmed from Finish. After a failed read the dialog is not shown, and Prepare has
// already told the user why.
TEditResult TfPartitions::EditPartitionTable(Target& handle, int64_t deviceSize,
                                             const TGeometry& geometry) {
    TEditResult result;
    if (!Prepare(handle, deviceSize, geometry, result.error)) {
        result.outcome = TEditOutcome::ReadFailed;
        return result;
    }
    return Finish(exec() == QDialog::Accepted);
}

// Sets up everything for one device and returns false only when sector 0 cannot be read. The order
// of the steps matters: the sector is read, then copied, then searched for a GUID table, and only
// then checked, because the check may replace it.
bool TfPartitions::Prepare(Target& handle, int64_t deviceSize, const TGeometry& geometry,
                           int& error) {
    // The limit itself counts as small: a device of exactly 512 MiB gets the hint. For a larger
    // one the text is emptied, so no hint of an earlier device remains.
    mmHint->setPlainText(deviceSize <= kSmallDevice
                             ? Text(Translate("tstPartLess512",
                                              "Windows and some other operating systems may not "
                                              "support multiple partitions on removable drives "
                                              "smaller than 512 MB."))
                             : QString());
    // Only a pointer is kept, and Finish uses it again for its question, so the caller's handle
    // has to outlive the dialog run.
    m_handle = &handle;
    m_table = std::make_unique<TPartitionTable>(geometry, deviceSize);
    m_queue.ClearPendingWrites();
    // A disk of larger logical sectors is listed, as the console lists it; tables and
    // volumes are made for 512-byte sectors only, so nothing on it can be changed here.
    m_readOnly = geometry.BytesPerSector != kSectorBytes;
    if (m_readOnly)
        mmHint->setPlainText(
            Text(SafeFormat(Translate("tstSectorNot512",
                                      "The device's logical sector is %d bytes: partition tables "
                                      "and FAT volumes are made here for 512-byte sectors only."),
                            {int64_t{geometry.BytesPerSector}})));
    // The buttons for single entries are held back by lvPartTableSelectItem on a read-only disk;
    // Load does not depend on the selection and is set here. Save stays available, as it writes a
    // file and not the device.
    btnLoad->setEnabled(!m_readOnly);
    // The device's own sector size is passed on because the read covers a whole sector: of 4096
    // bytes read, the first 512 end up in the table.
    if (!ReadMBR(handle, m_table->sector, error, geometry.BytesPerSector)) {
        // An unreadable sector 0 is no blank disk: nothing is offered for writing.
        ShowError(
            Text(SafeFormat(Translate("tstMbrReadError", "Cannot read the master boot record: %s"),
                            {SystemErrorText(error)})));
        return false;
    }
    // Copied before CheckMBR. Taken later, the copy would already hold an empty table put in by
    // the check, and Finish would see no change to write.
    m_initialSector = m_table->sector;
    // Has to be known before CheckMBR, which asks a different question when the disk has a GUID
    // partition table.
    m_guidTable = m_readOnly ? TGuidPartitionTable{} : FindGuidPartitionTable(handle, deviceSize);
    if (!m_readOnly)
        CheckMBR(m_table->sector);  // it offers to replace the sector
    FillList(m_table->sector, cbShowAll->isChecked());
    return true;
}

// Cancelled is the starting value and stays when the dialog was rejected or the question is
// answered with No. In both cases the queue remains in m_queue until the next Prepare or the
// destructor clears it.
TEditResult TfPartitions::Finish(bool accepted) {
    TEditResult result;
    result.outcome = TEditOutcome::Cancelled;
    if (!accepted)
        return result;
    // The bytes decide, not the number of edits: a partition made and deleted again asks nothing
    // if the sector is back to the 512 bytes that were read.
    if (m_readOnly || m_table->sector == m_initialSector) {
        m_queue.ClearPendingWrites();  // volumes of partitions no longer in the table
        result.outcome = TEditOutcome::Unchanged;
        return result;
    }
    const bool removesGpt = RemovesGuidPartitionTable(m_guidTable, m_table->sector);
    std::string question =
        Translate("tstWriteChanges", "Do you want to write all changes to the device?");
    if (removesGpt)
        question += "\r\r" + GuidTableRemovedText(m_guidTable);
    // The line naming the disk closes the question, after the warning about the GUID table if
    // there is one, so the answer is given with the target in view.
    if (!Ask(MessageText(question + "\r\r" + DiskTargetLine(*m_handle))))
        return result;
    // The volumes of new partitions first, in the order they were made, then zeros over the
    // disk's GUID partition table where the new table replaces it, the table last; written
    // by the caller, which opens the device for writing only now.
    if (removesGpt)
        QueueGptWipe(m_queue, m_guidTable, KeptSectors(m_initialSector, m_table->sector, m_queue));
    // Queued without an owner, so the flush does not drop it whatever the table holds. As the last
    // item it is reached only when the writes before it were done or dropped; a failed one ends
    // the flush earlier.
    m_queue.AddPendingWrite(m_table->sector.Bytes.data(), kSectorBytes, 0);
    result.outcome = TEditOutcome::Confirmed;
    // Collects a note for partitions made in this session only. An entry counts as made when a
    // queued write has an owner with its start, size and type, the same three values TableHolds
    // compares. Entries that were on the disk before and have no such write give no note.
    for (int index = 0; index < kPartitionEntries; ++index) {
        const TPartitionEntry entry = m_table->sector.Entry(index);
        const bool made = std::any_of(
            m_queue.Items().begin(), m_queue.Items().end(), [&](const TPendingWrite& write) {
                return write.Owner && write.Owner->FirstSector == entry.FirstSector &&
                       write.Owner->SectorCount == entry.SectorCount &&
                       write.Owner->SystemID == entry.SystemID;
            });
        if (made && !entry.Empty())
            if (std::string note = LargeClusterNote(entry.SystemID, entry.SectorCount);
                !note.empty())
                result.notes.push_back(std::move(note));
    }
    // The caller gets the sector as it was read along with the new one, and both are copies that
    // do not depend on this dialog.
    result.readSector = m_initialSector;
    result.table = m_table->sector;
    // The result's queue is still empty here, so the swap also leaves m_queue empty and the
    // destructor has nothing left to discard.
    std::swap(result.queue, m_queue);
    return result;
}

namespace {

// Type EEh marks the entry that protects a GUID partition table. It is looked for in every slot,
// not just the first.
bool HasProtectiveEntry(const TMasterBootRecord& sector) {
    for (int index = 0; index < kPartitionEntries; ++index)
        if (sector.Entry(index).SystemID == 0xEE)
            return true;
    return false;
}

}  // namespace

// Judges the sector against the current device and may replace it with an empty table, in memory
// only. It runs after the device was read and again after a file was loaded; m_guidTable describes
// the device in both cases. A missing signature skips the GUID question and goes straight to the
// switch.
void TfPartitions::CheckMBR(TMasterBootRecord& sector) {
    const TMbrCheck check = ValidateMBR(sector, m_table->Geometry(), m_table->DeviceSize());
    // A GUID partition table is this disk's table: its protective entry is no fault to
    // repair, and the question says what a Yes would replace.
    if (check != mcNoSignature && m_guidTable.Found && HasProtectiveEntry(sector)) {
        if (Ask(MessageText(GuidTableReplaceQuestion(m_guidTable))))
            LoadMbrTemplate(sector);
        // Leaves after either answer: with No the protective table stays as it is, and the user is
        // not asked a second time whether it is invalid.
        return;
    }
    switch (check) {
        case mcValid:
            break;
        case mcNoSignature:
            // Replaced without a question. What differs from m_initialSector afterwards is put to
            // the user by Finish before anything is queued for sector 0.
            LoadMbrTemplate(sector);
            break;
        case mcBigFloppy:
            // After a No the sector stays as it was read, and FillList goes on to show the entries
            // found in it.
            if (Ask(MessageText(Translate(
                    "tstBigFloppy",
                    "This device is formatted as a \"big floppy\" and has no partition table. Do "
                    "you want to initialize an empty partition table?\rThis is a DESTRUCTIVE "
                    "operation, but all changes will be written to disk only after the "
                    "completion of the new partition table editing."))))
                LoadMbrTemplate(sector);
            break;
        case mcCorrupted: {
            // The question ends with the faults, one line each.
            std::string faults;
            // The faults come from the same sector, geometry and size that ValidateMBR was given,
            // so the list matches its verdict.
            for (const std::string& line :
                 MbrFaultLines(sector, m_table->Geometry(), m_table->DeviceSize()))
                faults += "\r" + line;
            if (Ask(MessageText(
                    Translate("tstInvalidMBR",
                              "The current master boot record (MBR) is probably invalid. Do you "
                              "want to replace it with empty one?\rThis is a DESTRUCTIVE "
                              "operation, but all changes will be written to disk only after the "
                              "completion of the new partition table editing.") +
                    "\r" + faults)))
                LoadMbrTemplate(sector);
            break;
        }
    }
}

// Rebuilds all rows from the sector and brings the selection and the buttons in line with them. It
// has to follow a change of the sector, since the rows hold texts and not references to the
// entries.
void TfPartitions::FillList(const TMasterBootRecord& sector, bool showCorrupted) {
    // The bytes 55h AAh at the end of the sector read as AA55h, low byte first. Without them there
    // are no entries to show, and the list is left untouched.
    if (sector.Signature() != 0xAA55)
        return;
    // Read before clear() removes the rows, as the number is taken from the text of the selected
    // one.
    const int selected = SelectedNumber();
    lvPartTable->setUpdatesEnabled(false);
    lvPartTable->clear();
    for (int index = 0; index < kPartitionEntries; ++index) {
        const TPartitionEntry entry = sector.Entry(index);
        auto* row = new QTreeWidgetItem(lvPartTable);
        for (int column = 0; column < colCount; ++column)
            row->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
        row->setText(colNo, QString::number(index));
        // A free entry shows its number and the word for empty; the other columns stay blank, and
        // it is not passed to UpdateNextFree.
        if (entry.Empty()) {
            row->setText(colStatus, Text(Translate("tstPartEmpty", "empty")));
            continue;
        }
        // More than display: the table object is told of each used entry here, in the order of the
        // rows. Leaving out FillList after a change would leave out this call too.
        m_table->UpdateNextFree(entry);
        row->setText(colStatus, Text(PartitionStatusText(entry.BootFlag)));
        row->setText(colSystemId, Text(PartitionTypeName(entry.SystemID)));
        // A boot flag other than 00h or 80h marks a corrupted entry. One with 12h, say, shows just
        // its status and type until "Show corrupted" is checked.
        if (showCorrupted || entry.BootFlag == 0x00 || entry.BootFlag == 0x80) {
            row->setText(colStartCyl, QString::number(entry.StartCylinder()));
            row->setText(colStartHead, QString::number(entry.StartHead));
            row->setText(colStartSect, QString::number(entry.FirstSector));
            row->setText(colSectors, QString::number(entry.SectorCount));
            // The device's own sector size is used, as disks with larger sectors are listed too:
            // 2,048,000 sectors are 1000 MB at 512 bytes each, but 8000 MB at 4096.
            const double sectorBytes = m_table->Geometry().BytesPerSector;
            row->setText(colSize,
                         Text(SafeFormat(Translate("tstXMB", "%n MB"),
                                         {double(entry.SectorCount) * sectorBytes / kMiB})));
        }
    }
    SelectRow(selected);
    lvPartTable->setUpdatesEnabled(true);
    // Called directly because the selection signal is not enough: the row selected again may now
    // hold another entry, and a first fill without a selection changes nothing the list would
    // report.
    lvPartTableSelectItem();
}

// Gets the entry's number from the text in the first column, where FillList wrote the index.
// Returns -1 without a selection or when the text is no number; callers test for that before they
// use it as an index.
int TfPartitions::SelectedNumber() const {
    const QList<QTreeWidgetItem*> rows = lvPartTable->selectedItems();
    if (rows.isEmpty())
        return -1;
    bool number = false;
    const int value = rows.front()->text(colNo).toInt(&number);
    return number ? value : -1;
}

// Rows stand in the order of the entries, so an entry number serves as a row index. Any number
// outside the list, such as the -1 of SelectedNumber, clears the selection.
void TfPartitions::SelectRow(int row) {
    QTreeWidgetItem* item = row >= 0 && row < lvPartTable->topLevelItemCount()
                                ? lvPartTable->topLevelItem(row)
                                : nullptr;
    if (item) {
        lvPartTable->setCurrentItem(item);
        item->setSelected(true);
    } else {
        lvPartTable->clearSelection();
    }
}

// Enables the buttons for what the selected entry allows. Without a selection, before the first
// Prepare or on a read-only disk all five are off. New needs a free entry, Delete a used one, and
// Activate a used one that is not active yet. Row 0 cannot go up, and the last row cannot go down.
void TfPartitions::lvPartTableSelectItem() {
    const int n = SelectedNumber();
    const bool entry = n >= 0 && n < kPartitionEntries && m_table;
    const TPartitionEntry selected = entry ? m_table->sector.Entry(n) : TPartitionEntry{};
    const bool editable = entry && !m_readOnly;
    btnNew->setEnabled(editable && selected.Empty());
    btnDelete->setEnabled(editable && !selected.Empty());
    btnActivate->setEnabled(editable && !selected.Empty() && selected.BootFlag != 0x80);
    btnDn->setEnabled(editable && n < kPartitionEntries - 1);
    btnUp->setEnabled(editable && n > 0);
}

// Makes a partition in the selected free entry. The size dialog runs with a planner that previews
// each position; after OK the choice is planned once more, and only then are the entry made, the
// sector changed and the volume queued. A return before SetEntry leaves the sector and the queue
// as they were.
void TfPartitions::btnNewClick() {
    const int n = SelectedNumber();
    if (n < 0 || n >= kPartitionEntries)
        return;
    TPartitionTable& table = *m_table;
    const auto layoutOf = [](bool aligned) {
        return aligned ? TPartitionLayout::Aligned1M : TPartitionLayout::Cylinders;
    };
    // Room as the layout the dialog starts with counts it.
    if (!table.HasRoomForPartition(layoutOf(m_alignByDefault))) {
        Warn(Text(Translate("tstNoFreeSpace", "There is no free space on the device.")));
        return;
    }
    // What each position of the slider makes, as MakeEntry and the volume will make it.
    const auto plan = [&table, layoutOf](int64_t units, uint8_t systemId, bool aligned) {
        // The tests run from the entry to the type to the volume, and the first that fails gives
        // the refusal. A note is set only when all of them pass.
        TPartSizePlan result;
        const TMakeEntryResult made = table.PlanEntry(units * 512, systemId, layoutOf(aligned));
        if (!made.Made()) {
            // The two layouts fail with different texts: the aligned one speaks of free space, the
            // other names the size of one cylinder as the least that is needed.
            result.refusal =
                aligned ? Translate("tstNoFreeSpace", "There is no free space on the device.")
                        : SafeFormat(Translate("tstPartTooSmall",
                                               "A partition needs at least one "
                                               "cylinder (%n MB)."),
                                     {double(table.CylinderBytes()) / kMiB});
            return result;
        }
        // Taken from the planned entry and not from the slider, so the label shows the size the
        // layout makes of a position.
        result.bytes = int64_t{made.entry.SectorCount} * 512;
        if (!IsFat16Type(systemId) && !IsFat32Type(systemId)) {
            result.refusal = Translate("tstSysIDNotSupported", "This System ID is not supported");
            return result;
        }
        const TFatLayout volume =
            PlanFatVolume(systemId, made.entry.FirstSector, made.entry.SectorCount);
        if (volume.Refusal != TFatRefusal::None) {
            result.refusal = RefusalText(volume.Refusal, systemId, made.entry.SectorCount);
            // This text goes to a label that wraps by itself, so the line breaks meant for a
            // message box become spaces.
            std::replace(result.refusal.begin(), result.refusal.end(), '\r', ' ');
            return result;
        }
        result.note = LargeClusterNote(systemId, made.entry.SectorCount);
        return result;
    };
    TfPartEdit edit(this, m_translate);
    edit.SetAligned(m_alignByDefault);
    // SetAligned comes first because SetPlanner computes the opening range from the state of the
    // box. The table counts in bytes and the dialog in units of 512: a largest size of 1 GiB
    // becomes 2,097,152 units, with 32 tick intervals of 65,536.
    edit.SetPlanner(
        [&table, layoutOf](bool aligned) { return table.SmallestSize(layoutOf(aligned)) / 512; },
        plan, table.LargestSize() / 512, kTickUnits);
    if (edit.exec() != QDialog::Accepted)
        return;
    const int64_t sizeBytes = edit.PositionUnits() * 512;
    const uint8_t systemId = edit.SystemID();
    const TPartitionLayout layout = layoutOf(edit.Aligned());
    // The dialog refuses what cannot be made; these checks keep the table and the queue
    // as they were should anything get through.
    const TPartSizePlan planned = plan(edit.PositionUnits(), systemId, edit.Aligned());
    if (!planned.refusal.empty()) {
        ShowError(MessageText(planned.refusal), false);
        return;
    }
    const TMakeEntryResult made = table.MakeEntry(sizeBytes, systemId, layout);
    if (!made.Made())
        return;
    SetEntry(table.sector, n, made.entry);
    // Only after SetEntry, which writes the whole entry and would otherwise overwrite the flag set
    // for this slot.
    if (edit.Active())
        SetActive(table.sector, n);
    // The volume is queued now and the table only in Finish, so volumes come before it in the
    // queue. Start, size and type are those of the entry made, not the values asked for.
    QueueBootArea(m_queue, table.Geometry(), systemId, made.entry.FirstSector,
                  made.entry.SectorCount);
    FillList(table.sector, cbShowAll->isChecked());
}

// The queue is not searched here. A write queued with this partition as its owner stays in it, and
// the flush drops it when the table has no matching entry any more.
void TfPartitions::btnDeleteClick() {
    if (lvPartTable->selectedItems().isEmpty())
        return;
    const int n = SelectedNumber();
    // A number that could not be read is passed as 255, which lies outside the entries 0 to 3.
    m_table->DeletePartition(n < 0 ? 255 : n);
    FillList(m_table->sector, cbShowAll->isChecked());
}

// The boot flag is no part of a queued write's owner, so activating a partition does not cut it
// off from its volume.
void TfPartitions::btnActivateClick() {
    if (lvPartTable->selectedItems().isEmpty())
        return;
    const int n = SelectedNumber();
    SetActive(m_table->sector, n < 0 ? 255 : n);
    FillList(m_table->sector, cbShowAll->isChecked());
}

// Moving row 2 up exchanges entries 1 and 2; SwapEntries takes the upper one of the pair. Writes
// queued for either partition still find it, since TableHolds looks through all slots.
void TfPartitions::btnUpClick() {
    const int n = SelectedNumber();
    if (n < 1 || n > 3)
        return;
    SwapEntries(m_table->sector, n - 1);
    FillList(m_table->sector, cbShowAll->isChecked());
    // FillList selects the old row number again, which now holds the other entry; this moves the
    // selection along with the partition.
    SelectRow(n - 1);
}

// The counterpart of Up with the selected row as the upper one of the pair: row 2 calls
// SwapEntries(2) and ends up as row 3. Row 3 has no neighbour below and is turned away.
void TfPartitions::btnDnClick() {
    const int n = SelectedNumber();
    if (n < 0 || n > 2)
        return;
    SwapEntries(m_table->sector, n);
    FillList(m_table->sector, cbShowAll->isChecked());
    SelectRow(n + 1);
}

// Changes only how the entries are shown, not the sector. The row index is taken before FillList,
// which deletes the row items.
void TfPartitions::cbShowAllClick() {
    const QList<QTreeWidgetItem*> rows = lvPartTable->selectedItems();
    const int row = rows.isEmpty() ? -1 : lvPartTable->indexOfTopLevelItem(rows.front());
    FillList(m_table->sector, cbShowAll->isChecked());
    SelectRow(row);
}

// Saves the sector as edited so far, whether or not the changes are ever confirmed for the device.
// The failures of creating, writing and committing the file all end in the one message at the
// bottom.
void TfPartitions::btnSaveClick() {
    if (sdPartTable->exec() != QDialog::Accepted || sdPartTable->selectedFiles().isEmpty())
        return;
    const QString path = sdPartTable->selectedFiles().front();
    std::string failure;
    try {
        // Written aside and put in place whole: a failed save leaves no partial file
        // and an older file of that name as it was.
        ImageFile file = ImageFile::CreateReplacing(path.toStdString());
        // A short write without an error code is reported as a full disk, a failed commit without
        // one as an input/output error. Commit is reached only when all 512 bytes were written.
        if (file.Write(m_table->sector.Bytes.data(), kSectorBytes) != kSectorBytes)
            failure = SystemErrorText(file.LastError() != 0 ? file.LastError() : ENOSPC);
        else if (!file.Commit())
            failure = SystemErrorText(file.LastError() != 0 ? file.LastError() : EIO);
    } catch (const EImageFileError& error) {
        failure = error.FileType() != TFileType::None
                      ? Translate("tstMbrNotRegularFile", "it is not a regular file")
                      : SystemErrorText(error.Code());
    }
    if (!failure.empty())
        ShowError(Text(SafeFormat(
            Translate("tstMbrSaveError", "Cannot save the partition table to \"%s\": %s"),
            {path.toStdString(), failure})));
}

// Reads the file's start twice: once as it is, to tell whether it is compressed, then the first
// 512 bytes of its content. The sector changes only when Loaded is returned. The size is tested
// before bytes 510 and 511 are looked at, so a shorter file ends as NoTable and is not read past
// its end.
TfPartitions::TLoad TfPartitions::LoadSector(const QString& path) {
    // The content tells the kind, whatever the filter: a valid compressed image header,
    // else the file's own first bytes (a saved table or a raw image).
    const auto head = ReadImageStart(path.toStdString(), false, kZimHeaderSize);
    if (!head)
        return TLoad::Failed;
    TZimHeader header;
    const bool compressed = ParseZimHeader(head->data(), head->size(), header);
    // Read aside first: a failed load leaves the table as the list shows it.
    const auto bytes = ReadImageStart(path.toStdString(), compressed, kSectorBytes);
    if (!bytes)
        return TLoad::Failed;
    // A part of a sector, or one without the signature, is no table: taking it would mix
    // it with the table shown.
    if (bytes->size() < kSectorBytes || (*bytes)[510] != 0x55 || (*bytes)[511] != 0xAA)
        return TLoad::NoTable;
    std::copy_n(bytes->begin(), kSectorBytes, m_table->sector.Bytes.begin());
    return TLoad::Loaded;
}

void TfPartitions::btnLoadClick() {
    if (odPartTable->exec() != QDialog::Accepted || odPartTable->selectedFiles().isEmpty())
        return;
    switch (LoadSector(odPartTable->selectedFiles().front())) {
        case TLoad::Failed:
            ShowError(Text(Translate("tstFileReadError", "File read error.")));
            return;
        case TLoad::NoTable:
            ShowError(Text(Translate("tstFileNoTable",
                                     "The file holds no partition table: its first 512 bytes do "
                                     "not end in 55h AAh. The table was left as it was.")));
            return;
        case TLoad::Loaded:
            break;
    }
    // The loaded table is judged by the geometry and size of this device, so one saved from
    // another disk can bring up the question about an empty table; a No keeps what was loaded.
    // Writes queued earlier stay queued, and the flush drops those whose partition the new table
    // lacks.
    CheckMBR(m_table->sector);
    FillList(m_table->sector, cbShowAll->isChecked());
}

// Anything but a click on Yes counts as No, closing the box included. Callers change or queue
// something only on true.
bool TfPartitions::Ask(const QString& text) {
    QMessageBox box(QMessageBox::Warning, Text(Translate("tstWarning", "Warning")), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setDefaultButton(QMessageBox::No);  // Enter alone never destroys data
    return box.exec() == QMessageBox::Yes;
}

// For a message that needs no decision; the call returns when the box is closed.
void TfPartitions::Warn(const QString& text) {
    QMessageBox box(QMessageBox::Warning, Text(Translate("tstWarning", "Warning")), text,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

// With icon false the box carries no symbol, as btnNewClick wants it for a refused size, which is
// no failure of the device or a file.
void TfPartitions::ShowError(const QString& text, bool icon) {
    QMessageBox box(icon ? QMessageBox::Critical : QMessageBox::NoIcon,
                    Text(Translate("tstError", "Error")), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

}  // namespace drovask
