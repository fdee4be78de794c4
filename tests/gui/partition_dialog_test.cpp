// The Partitions and New partition dialogs on image files and loop devices, driven as a
// user drives them: rows, buttons, questions, loads and saves, and what OK writes.
#include "partition_dialogs/part_form.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/target_access.h"
#include "images/zim_format.h"
#include "partition/partition_table.h"
#include "partition_dialogs/part_edit.h"
#include "run/low_level_init.h"
#include "tests/gui/find_widget.h"
#include "tests/gui/message_box_script.h"
#include "tests/gui/modal_script.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/recording_view.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to stand in the
// namespace QString itself lives in. These macros open it when Qt was built inside a namespace and
// expand to nothing otherwise. With it a failed comparison of texts, or of a whole QStringList
// row, prints readable quoted strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace drovask {
namespace {

using testing::MessageBoxScript;
using testing::ModalScript;

// The 487 cylinders take 487 x 16,065 = 7,823,655 sectors, so 7,897 sectors lie behind the last
// whole cylinder. A partition made of whole cylinders leaves them unused.
constexpr int64_t kExampleSize = 4009754624;  // 7,831,552 sectors, 487 cylinders of 255 x 63
constexpr int64_t kSmallSize = 64LL * 1024 * 1024;

std::vector<uint8_t> ReadBytes(const std::string& path, int64_t offset, int64_t count) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    file.read(reinterpret_cast<char*>(bytes.data()), count);
    // The result shrinks to what the file really gave: reading past the end returns fewer bytes,
    // and a missing file returns none. A comparison with an expected vector therefore checks the
    // length too, as when a saved table is read with a count of 1024 and must come back as 512
    // bytes.
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

void WriteBytes(const std::string& path, int64_t offset, const uint8_t* data, size_t count) {
    // Opening with both in and out keeps the rest of the file; out alone would truncate it. This
    // mode does not create a file, so the image has to exist before it is patched.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Bytes(const TMasterBootRecord& sector) {
    return {sector.Bytes.begin(), sector.Bytes.end()};
}

// The built-in empty table with the disk signature of sector: what a new table is.
TMasterBootRecord EmptyTableOf(const TMasterBootRecord& sector) {
    // The signature differs from one new table to the next, so the template alone would not match
    // what the dialog made. Copying the signature from the sector under test leaves all other
    // bytes to be compared with the template.
    TMasterBootRecord empty;
    LoadMbrTemplate(empty);
    SetDiskSignature(empty, DiskSignature(sector));
    return empty;
}

std::vector<uint8_t> EntryBytes(const TMasterBootRecord& sector, int index) {
    // The four entries follow one another in 16-byte steps from byte 446 of the sector, so entry 2
    // starts at 446 + 2 x 16 = 478. The index counts from 0, like the rows of the list.
    const auto begin = sector.Bytes.begin() + kPartitionTableOffset + index * kPartitionEntryBytes;
    return {begin, begin + kPartitionEntryBytes};
}

// A compressed image of data: the header and one zlib stream.
std::vector<uint8_t> ZimOf(const std::vector<uint8_t>& data) {
    // The header gets the unpacked size, not the length of the stream that follows it.
    const auto header = EncodeZimHeader(static_cast<int64_t>(data.size()));
    std::vector<uint8_t> file(header.begin(), header.end());
    uLongf packedSize = compressBound(data.size());
    std::vector<uint8_t> packed(packedSize);
    // compress2 takes the capacity of the buffer in packedSize and puts the real length of the
    // stream there. The insert below copies only that many bytes; the rest of the buffer, sized
    // for the worst case, is not part of the image.
    EXPECT_EQ(compress2(packed.data(), &packedSize, data.data(), data.size(), 9), Z_OK);
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
    return file;
}

// Types the name into the file dialog's name field and presses its accept button.
void TypeFileName(QFileDialog& dialog, const std::string& path) {
    // This is the object name of the line edit in Qt's own file dialog; a native dialog of the
    // platform has no such child. If it is not found, the assertion leaves this function alone and
    // the dialog stays open.
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    // QFileDialog declares accept as protected while QDialog has it public, so the call goes
    // through the base class. It is virtual, so the file dialog's own handling of the typed name
    // still runs.
    static_cast<QDialog&>(dialog).accept();
}

// A table of two partitions laid out by the model on the device's geometry.
TMasterBootRecord TwoPartitions(const TGeometry& geometry, int64_t size) {
    // MakeEntry places a partition at the table's next free address, so UpdateNextFree has to
    // follow each entry or the second would be laid over the first. On a 64 MiB image (131,072
    // sectors, a little over 8 cylinders of 16,065) two partitions of about three cylinders fit
    // with room to spare.
    TPartitionTable table(geometry, size);
    LoadMbrTemplate(table.sector);
    for (int index = 0; index < 2; ++index) {
        const TMakeEntryResult made = table.MakeEntry(table.CylinderBytes() * 3, 0x06);
        EXPECT_TRUE(made.Made());
        SetEntry(table.sector, index, made.entry);
        table.UpdateNextFree(made.entry);
    }
    return table.sector;
}

// Inside drovask the plain name testing means the project's own helpers, so GoogleTest's base
// class needs the leading colons. A test either calls Open or, when the question asked by Prepare
// needs a scripted answer, does the same steps itself with the answer set first.
class PartitionDialogTest : public ::testing::Test {
  protected:
    // Opens the image (or device) as the run opens a whole disk for the dialog, for
    // reading, and the dialog on it.
    bool Open(const std::string& path) {
        // Read access is part of what is tested: whatever reaches the image later has to come
        // through the second handle that WriteConfirmedEdit opens.
        target = OpenPhysicalDrive(path, TAccess::Read);
        if (!target.handle)
            return false;
        geometry = PartitionGeometry(target.geometry, target.size);
        // The scripts have to run before Prepare, which can already put up a question; without
        // them nobody would press a button and the test would hang. A question asked here finds no
        // scripted answer and gets the default, No.
        boxes = std::make_unique<MessageBoxScript>();
        dialogs = std::make_unique<ModalScript>();
        dialog = std::make_unique<TfPartitions>(nullptr, TFormTranslation{});
        int error = 0;
        if (!dialog->Prepare(*target.handle, target.size, geometry, error))
            return false;
        dialog->show();
        return QTest::qWaitForWindowExposed(dialog.get());
    }

    template <class Widget = QWidget>
    Widget* Find(const char* name) const {
        // The qualified name calls the shared helper; a plain Find would be this member template
        // again. It searches only below the Partitions dialog, so controls of the New partition
        // dialog are looked up on the object that the step receives.
        return testing::Find<Widget>(*dialog, name);
    }

    QTreeWidget* List() const { return Find<QTreeWidget>("lvPartTable"); }

    // A row that does not exist gives an empty list instead of a crash on a null item. Tests that
    // index into the result check its size first or know that the list has four rows.
    QStringList Row(int row) const {
        QStringList texts;
        QTreeWidgetItem* item = List()->topLevelItem(row);
        for (int column = 0; item && column < 8; ++column)
            texts << item->text(column);
        return texts;
    }

    int SelectedRow() const {
        const auto rows = List()->selectedItems();
        return rows.isEmpty() ? -1 : List()->indexOfTopLevelItem(rows.front());
    }

    void Select(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }
    void Click(const char* name) { Find<QPushButton>(name)->click(); }
    bool Enabled(const char* name) { return Find<QWidget>(name)->isEnabled(); }

    // New... on the row: the type by its list index, the active flag, the largest size.
    void NewPartition(int row, int typeIndex, bool active,
                      std::function<void(TfPartEdit&)> also = {}) {
        // The row comes first because New works on the selected one and is disabled without a
        // selection. The step is queued before the click, since the click returns only once the
        // modal dialog has closed.
        Select(row);
        dialogs->Then<TfPartEdit>([=](TfPartEdit& edit) {
            edit.findChild<QComboBox*>("cbSystemID")->setCurrentIndex(typeIndex);
            edit.findChild<QCheckBox*>("cbActivate")->setChecked(active);
            if (also)
                also(edit);
            auto* ok = edit.findChild<QPushButton*>("btnOk");
            // A click on a disabled button does nothing, so the modal dialog would stay up and the
            // test would hang. Recording a failure with the dialog's own reason and rejecting it
            // lets the test go on and report.
            if (!ok->isEnabled()) {
                ADD_FAILURE() << "OK is disabled: " << edit.ReasonText().toStdString();
                edit.reject();
                return;
            }
            ok->click();
        });
        Click("btnNew");
        // The step leaves the queue only when a dialog of its type has come up. If New showed a
        // message box or nothing at all, it is still waiting here and would act on a dialog opened
        // later in the test.
        EXPECT_TRUE(dialogs->Done()) << "the New partition dialog did not come up";
    }

    // Load... of the file under the open dialog's filter (0 to 3).
    void Load(const std::string& path, int filter) {
        // The filter is an index into the dialog's list: 0 for *.mbr, 1 for *.img, 2 for *.zim and
        // 3 for all files. It is chosen before the name is typed, as a user would, and the name
        // given is a full path, so the dialog's current folder does not matter.
        dialogs->Then<QFileDialog>([=](QFileDialog& open) {
            EXPECT_EQ(open.objectName(), "odPartTable");
            open.selectNameFilter(open.nameFilters().at(filter));
            TypeFileName(open, path);
        });
        Click("btnLoad");
        EXPECT_TRUE(dialogs->Done()) << "the open dialog did not come up";
    }

    // What the run does after "Yes": the device opened for writing only now, and the
    // queue written through that handle while sector 0 is still the one the dialog read.
    bool WriteConfirmedEdit(TEditResult& edit) {
        EXPECT_EQ(edit.outcome, TEditOutcome::Confirmed);
        // The path comes from the handle that the dialog read from, so the second open reaches the
        // same image or loop device.
        const std::string path = target.handle->Path();
        testing::RecordingView view;
        TTestResult result;
        TOpenedTarget opened;
        const Target* written = WriteConfirmed(
            *target.handle, [&] { return OpenPhysicalDrive(path, TAccess::ReadWrite); },
            target.size, edit.readSector, edit.queue, edit.table, opened, result, view);
        EXPECT_EQ(result.Status, trOk) << result.Message;
        // Success needs two things: a handle came back from the write, and it is not the one
        // opened for reading. The second part would catch a write that went through the dialog's
        // own handle.
        return written != nullptr && written != target.handle.get();
    }

    // The last question's text: the question, then the line that names the target.
    QString WriteQuestion(const std::string& targetText) const {
        // This is the whole text for a disk without a GUID partition table. With one, a sentence
        // about its removal stands between the question and the target line, so those tests
        // compare only parts of the text.
        return QString::fromStdString(
            "Do you want to write all changes to the device?\n\nTarget: " + targetText);
    }

    // The dialog goes before the handle it was prepared on. Tests that run several cases also call
    // this between them, so that no handle is open on the image when it is created anew; the
    // framework then calls it once more, on a dialog and target that are already gone.
    void TearDown() override {
        dialog.reset();
        CloseTarget(target.handle);
    }

    // Members are destroyed in reverse order, so the directory with the image files outlives the
    // target, the scripts and the dialog that use them. Keep it first.
    testing::TempDir dir;
    TOpenedTarget target;
    TGeometry geometry;
    std::unique_ptr<MessageBoxScript> boxes;
    std::unique_ptr<ModalScript> dialogs;
    std::unique_ptr<TfPartitions> dialog;
};

TEST_F(PartitionDialogTest, FormHasItsControlsColumnsAndStartStates) {
    testing::CreateFile(dir.File("disk.img"), kSmallSize, 0, true);
    ASSERT_TRUE(Open(dir.File("disk.img")));
    EXPECT_EQ(dialog->windowTitle(), "Partitions");
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "the dialog is not of fixed size";
    QTreeWidget* list = List();
    const QStringList titles = {"No.",       "Status",    "SystemID", "StartCyl",
                                "StartHead", "StartSect", "Sectors",  "Size"};
    // These are the least widths, in the order of the titles above. A title that needs more room
    // raises its own column: one designed 60 wide whose text measures 55 is expected at 55 + 12 =
    // 67.
    const int widths[] = {30, 65, 80, 60, 60, 60, 70, 100};
    ASSERT_EQ(list->columnCount(), 8);
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(list->headerItem()->text(column), titles[column]);
        // The designed width, or what the title needs in this font.
        EXPECT_EQ(
            list->columnWidth(column),
            std::max(widths[column],
                     QFontMetrics(list->header()->font()).horizontalAdvance(titles[column]) + 12));
    }
    EXPECT_FALSE(list->header()->sectionsClickable());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The alignment holds a horizontal and a vertical part; the mask drops the vertical one, which
    // this test does not fix.
    EXPECT_EQ(list->topLevelItem(0)->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(list->topLevelItem(0)->textAlignment(7) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // No row has been selected yet, so the buttons that act on an entry are off. Those in the next
    // list work on the whole table or on the dialog and need no selection.
    for (const char* name : {"btnNew", "btnDelete", "btnActivate", "btnDn", "btnUp"})
        EXPECT_FALSE(Enabled(name)) << name;
    for (const char* name : {"btnSave", "btnLoad", "cbShowAll", "btnOk", "btnCancel"})
        EXPECT_TRUE(Enabled(name)) << name;
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isDefault());
    EXPECT_EQ(Find<QWidget>("btnActivate")->toolTip(),
              "Make selected partition table entry bootable and deactivate current bootable "
              "record if any");
    auto* hint = Find<QPlainTextEdit>("mmHint");
    EXPECT_TRUE(hint->isReadOnly());
    EXPECT_EQ(hint->palette().color(QPalette::Text), QColor(Qt::red));
    auto* open = Find<QFileDialog>("odPartTable");
    EXPECT_EQ(open->windowTitle(), "Load partition table");
    EXPECT_EQ(open->nameFilters(), QStringList({"MBR Images (*.mbr)", "Full images (*.img)",
                                                "Compressed images (*.zim)", "All files (*)"}));
    EXPECT_EQ(Find<QFileDialog>("sdPartTable")->nameFilters(),
              QStringList({"MBR Images (*.mbr)", "All files (*)"}));
}

TEST_F(PartitionDialogTest, SmallDevicesGetTheHint) {
    // The limit is 512 x 1024 x 1024 = 536,870,912 bytes and belongs to the small devices: exactly
    // that size still gets the hint, one byte more does not.
    const struct {
        int64_t size;
        bool hint;
    } cases[] = {{536870912, true}, {536870913, false}};
    for (const auto& c : cases) {
        testing::CreateFile(dir.File("disk.img"), c.size, 0, true);
        ASSERT_TRUE(Open(dir.File("disk.img")));
        EXPECT_EQ(Find<QPlainTextEdit>("mmHint")->toPlainText().startsWith(
                      "Windows and some other operating systems may not support multiple "
                      "partitions on removable drives smaller than 512 MB."),
                  c.hint)
            << c.size;
        TearDown();
    }
}

// A disk of 4096-byte logical sectors is listed as the console lists it, its sizes in its
// own sectors; tables and volumes are made for 512-byte sectors only, so nothing can be
// changed, the hint says why, and OK writes nothing.
TEST_F(PartitionDialogTest, ADiskOfLargerSectorsIsListedAndNothingCanBeChanged) {
    DROVASK_REQUIRE_DEVICES();
    testing::CreateFile(dir.File("disk.img"), 256LL * 1024 * 1024, 0, true);
    // One FAT32 (LBA) partition of 16,384 sectors of 4096 bytes at sector 256.
    TMasterBootRecord sector;
    LoadMbrTemplate(sector);
    TPartitionEntry entry;
    entry.SystemID = 0x0C;
    entry.FirstSector = 256;
    entry.SectorCount = 16384;
    SetEntry(sector, 0, entry);
    WriteBytes(dir.File("disk.img"), 0, sector.Bytes.data(), sector.Bytes.size());
    testing::LoopDevice loop(dir.File("disk.img"));
    // The sector size is changed on the device that is already attached, before the dialog opens
    // it. Not every kernel or losetup can do this, so a failure skips the test instead of failing
    // it.
    if (testing::RunCommand("losetup --sector-size 4096 " + loop.Device() + " >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "losetup cannot set a 4096-byte logical sector here";
    ASSERT_TRUE(Open(loop.Device()));
    ASSERT_EQ(geometry.BytesPerSector, 4096u);
    EXPECT_TRUE(boxes->shown.empty());
    const QStringList row = Row(0);
    ASSERT_EQ(row.size(), 8);
    EXPECT_EQ(row[2], "FAT32 (LBA)");
    EXPECT_EQ(row[5], "256");
    EXPECT_EQ(row[6], "16384");
    // The size uses the device's own sector size: 16,384 x 4096 bytes are 64 MiB. Counted in
    // 512-byte sectors the same entry would show 8.00 MB.
    EXPECT_EQ(row[7], "64.00 MB");
    EXPECT_TRUE(Find<QPlainTextEdit>("mmHint")->toPlainText().contains("512-byte sectors only"));
    // Row 0 holds a partition and row 1 is empty. On a disk of 512-byte sectors each of them would
    // enable some of these buttons, Delete and Activate on one and New on the other, so both have
    // to be tried.
    for (int selected : {0, 1}) {
        Select(selected);
        for (const char* name : {"btnNew", "btnDelete", "btnActivate", "btnDn", "btnUp", "btnLoad"})
            EXPECT_FALSE(Enabled(name)) << name << " with row " << selected;
    }
    EXPECT_TRUE(Enabled("btnOk"));
    // No answer is scripted, so a question would get the default No and be recorded. The outcome
    // Unchanged together with the empty list below shows that OK did not ask at all.
    EXPECT_EQ(dialog->Finish(true).outcome, TEditOutcome::Unchanged);
    EXPECT_TRUE(boxes->shown.empty()) << "a question for a table that cannot change";
    EXPECT_EQ(ReadBytes(dir.File("disk.img"), 0, 512), Bytes(sector));
}

TEST_F(PartitionDialogTest, BlankImageListsFourEmptyRowsAndOkWritesTheEmptyTable) {
    testing::CreateFile(dir.File("disk.img"), kSmallSize, 0, true);
    ASSERT_TRUE(Open(dir.File("disk.img")));
    EXPECT_TRUE(boxes->shown.empty()) << "a blank device needs no question";
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(Row(row), QStringList({QString::number(row), "empty", "", "", "", "", "", ""}));
    Select(1);
    // An empty row can take a new partition but has nothing to delete. It lies in the middle, so
    // it can move both ways; the first row has no Up.
    EXPECT_TRUE(Enabled("btnNew"));
    EXPECT_FALSE(Enabled("btnDelete"));
    EXPECT_TRUE(Enabled("btnUp"));
    EXPECT_TRUE(Enabled("btnDn"));

    boxes->answers = {QMessageBox::Yes};
    // Nothing was edited, yet OK has something to write: the sector on the disk is blank and the
    // dialog holds an empty table in its place. That is why a question comes although Prepare
    // asked none.
    TEditResult result = dialog->Finish(true);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text,
              WriteQuestion(dir.File("disk.img") + " (disk image file, 64.00 MB)"));
    EXPECT_EQ(boxes->shown[0].caption, "Warning");
    EXPECT_EQ(boxes->shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes->shown[0].defaultButton, QMessageBox::No);
    ASSERT_EQ(result.outcome, TEditOutcome::Confirmed);
    ASSERT_EQ(result.queue.Items().size(), 1u) << "the table alone";
    EXPECT_EQ(result.queue.Items().back().Offset, 0);
    EXPECT_EQ(result.queue.Items().back().Length(), 512);
    // Confirmed only hands back a queue. The image has to be untouched until WriteConfirmedEdit
    // runs that queue, and the checks before and after that call keep the two steps apart.
    EXPECT_EQ(ReadBytes(dir.File("disk.img"), 0, 512), std::vector<uint8_t>(512, 0))
        << "the dialog wrote to the device";
    ASSERT_TRUE(WriteConfirmedEdit(result));
    EXPECT_EQ(ReadBytes(dir.File("disk.img"), 0, 512), Bytes(EmptyTableOf(result.table)));
    // The comparison above takes the signature from this same table, so it would also pass for a
    // signature of zero. This line makes sure that a new table was given one.
    EXPECT_NE(DiskSignature(result.table), 0u);
}

// A GUID partition table made by sfdisk behind a sector 0 that lost its protective
// entry: the question names it, and after the write its headers and arrays are zeros,
// wipefs finds no GPT, and the sectors between its array and its first partition keep
// their bytes.
TEST_F(PartitionDialogTest, AnOldGuidPartitionTableIsNamedAndRemovedAlone) {
    DROVASK_REQUIRE_DEVICES();
    const std::string image = dir.File("disk.img");
    // The image is filled with a pattern instead of zeros, so sectors that were cleared can be
    // told from sectors that were merely left alone.
    testing::CreateFile(image, kSmallSize, 0xA5);
    ASSERT_EQ(testing::RunCommand("printf 'label: gpt\\n,16M,L\\n,16M,L\\n,,L\\n' | sfdisk -q '" +
                                  image + "' >/dev/null 2>&1"),
              0);
    // Only sector 0 is cleared. The protective entry goes with it, while the GPT header in sector
    // 1, its array and the backup at the end stay, which is the state the dialog has to notice.
    const std::vector<uint8_t> zeros(512, 0);
    WriteBytes(image, 0, zeros.data(), zeros.size());
    // The header in sector 1 and 32 sectors of entries end at sector 33, and sfdisk starts the
    // first partition at sector 2048. The 2,014 sectors from 34 to 2047 belong to neither and must
    // survive the removal.
    const std::vector<uint8_t> between = ReadBytes(image, 34 * 512, (2048 - 34) * 512);
    testing::LoopDevice loop(image, false);
    ASSERT_TRUE(loop.Attached());
    ASSERT_TRUE(Open(loop.Device()));

    boxes->answers = {QMessageBox::Yes};
    TEditResult result = dialog->Finish(true);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.startsWith(
        "Do you want to write all changes to the device?\n\nThe disk's GUID partition "
        "table (3 partitions) will be removed.\n\nTarget: "))
        << boxes->shown[0].text.toStdString();
    ASSERT_TRUE(WriteConfirmedEdit(result));
    // The dialog and its handle let go of the loop device before the image file behind it is read
    // directly.
    dialog.reset();
    CloseTarget(target.handle);

    // Each copy takes 33 sectors: one for the header and 32 for 128 entries of 128 bytes. The
    // first begins at byte 512, the backup at 67,108,864 - 16,896 = 67,091,968, with its header in
    // the very last sector.
    for (const int64_t area : {int64_t{512}, kSmallSize - 33 * 512})
        EXPECT_EQ(ReadBytes(image, area, 33 * 512), std::vector<uint8_t>(33 * 512, 0))
            << "the old GPT left at " << area;
    EXPECT_EQ(ReadBytes(image, 34 * 512, (2048 - 34) * 512), between);
    const std::string signatures = testing::CommandOutput("wipefs -n -O TYPE '" + image + "'");
    EXPECT_EQ(signatures.find("gpt"), std::string::npos) << signatures;
    // The absence of gpt alone would also hold for a wiped disk; finding dos shows that the new
    // table is in place and recognised.
    EXPECT_NE(signatures.find("dos"), std::string::npos) << signatures;
}

// An edit of an MBR disk without a GUID partition table writes sector 0 alone, with its
// own disk signature: what a boot loader keeps in sectors 1 to 61, and the last 33
// sectors, stay byte for byte.
TEST_F(PartitionDialogTest, AnEditOfAnMbrDiskKeepsTheSectorsAroundItsPartitions) {
    DROVASK_REQUIRE_DEVICES();
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: dos\\n2048,,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    std::vector<uint8_t> loader(61 * 512);
    // Varying bytes stand in for a loader's code, so a sector that was cleared, shifted or
    // overwritten shows up in the comparison at the end.
    for (size_t i = 0; i < loader.size(); ++i)
        loader[i] = static_cast<uint8_t>(i * 7 + 1);
    // This puts the GPT signature at the start of sector 1, followed by bytes that make no valid
    // header. Taking the signature alone as proof of a GUID partition table would announce a
    // removal and clear the loader.
    std::copy_n("EFI PART", 8, loader.begin());  // a signature without a valid header
    WriteBytes(image, 512, loader.data(), loader.size());
    WriteBytes(image, kSmallSize - 33 * 512, loader.data(), 33 * 512);
    std::vector<uint8_t> activated = ReadBytes(image, 0, 512);
    // Byte 446 is the boot flag of the first entry, and sfdisk was not asked to set it. The
    // expected sector is thus the old one with a single byte changed, which also catches a
    // rewritten signature or altered boot code.
    activated[446] = 0x80;  // all else stays, the disk signature sfdisk gave it too
    testing::LoopDevice loop(image, false);
    ASSERT_TRUE(loop.Attached());
    ASSERT_TRUE(Open(loop.Device()));

    Select(0);
    Click("btnActivate");
    EXPECT_EQ(Row(0).at(1), "active");
    boxes->answers = {QMessageBox::Yes};
    TEditResult result = dialog->Finish(true);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_FALSE(boxes->shown[0].text.contains("GUID")) << boxes->shown[0].text.toStdString();
    ASSERT_EQ(result.queue.Items().size(), 1u) << "the table alone";
    ASSERT_TRUE(WriteConfirmedEdit(result));
    dialog.reset();
    CloseTarget(target.handle);

    EXPECT_EQ(ReadBytes(image, 0, 512), activated);
    EXPECT_EQ(ReadBytes(image, 512, 61 * 512), loader);
    EXPECT_EQ(ReadBytes(image, kSmallSize - 33 * 512, 33 * 512),
              std::vector<uint8_t>(loader.begin(), loader.begin() + 33 * 512));
}

// A table with a protective entry points at its GUID partition table: an edit of it
// writes the table alone and both copies of the GPT stay.
TEST_F(PartitionDialogTest, AnEditedProtectiveTableKeepsItsGuidPartitionTable) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: gpt\\n,,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    // Both copies are taken before the dialog opens: sectors 1 to 33 and the last 33 sectors,
    // header and entries each. The signature check below makes sure that sfdisk really left a
    // table to lose.
    const std::vector<uint8_t> primary = ReadBytes(image, 512, 33 * 512);
    const std::vector<uint8_t> backup = ReadBytes(image, kSmallSize - 33 * 512, 33 * 512);
    ASSERT_EQ(std::string(primary.begin(), primary.begin() + 8), "EFI PART");
    ASSERT_TRUE(Open(image));
    ASSERT_EQ(dialog->Table().sector.Entry(0).SystemID, 0xEE);
    // Setting the boot flag is a small edit that leaves the type, start and size of the protective
    // entry alone, so the table still points at the GPT after it.
    Select(0);
    Click("btnActivate");

    boxes->answers = {QMessageBox::Yes};
    TEditResult result = dialog->Finish(true);
    ASSERT_EQ(result.outcome, TEditOutcome::Confirmed);
    EXPECT_EQ(result.queue.Items().size(), 1u) << "the table alone";
    ASSERT_TRUE(WriteConfirmedEdit(result));
    EXPECT_EQ(ReadBytes(image, 0, 512), Bytes(dialog->Table().sector));
    EXPECT_EQ(ReadBytes(image, 512, 33 * 512), primary);
    EXPECT_EQ(ReadBytes(image, kSmallSize - 33 * 512, 33 * 512), backup);
}

// sfdisk's GUID partition table of two partitions behind its protective entry: the first
// question names that table; Yes empties the list, and the write that follows removes
// the GUID partition table and says so before.
TEST_F(PartitionDialogTest, YesToTheGuidPartitionTableQuestionReplacesIt) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: gpt\\n,16M,L\\n,16M,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    // Open is not used here because it starts a script without answers, and the question in
    // Prepare would get No. The Yes has to be in place before Prepare runs.
    target = OpenPhysicalDrive(image, TAccess::Read);
    ASSERT_TRUE(target.handle);
    boxes = std::make_unique<MessageBoxScript>();
    boxes->answers = {QMessageBox::Yes};
    dialog = std::make_unique<TfPartitions>(nullptr, TFormTranslation{});
    int error = 0;
    ASSERT_TRUE(dialog->Prepare(*target.handle, target.size,
                                PartitionGeometry(target.geometry, target.size), error));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(
        boxes->shown[0].text.startsWith("The disk holds a GUID partition table (2 partitions)."))
        << boxes->shown[0].text.toStdString();
    EXPECT_EQ(boxes->shown[0].defaultButton, QMessageBox::No);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(Row(row).at(1), "empty") << row;

    boxes->answers = {QMessageBox::Yes};
    TEditResult result = dialog->Finish(true);
    // The script keeps its record from Prepare on, so the question asked there is entry 0 and the
    // one asked by OK is entry 1.
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_TRUE(boxes->shown[1].text.contains(
        "The disk's GUID partition table (2 partitions) will be removed."))
        << boxes->shown[1].text.toStdString();
    ASSERT_TRUE(WriteConfirmedEdit(result));
    dialog.reset();
    CloseTarget(target.handle);
    const std::string signatures = testing::CommandOutput("wipefs -n -O TYPE '" + image + "'");
    EXPECT_EQ(signatures.find("gpt"), std::string::npos) << signatures;
}

TEST_F(PartitionDialogTest, OneFat32PartitionOverTheWholeDeviceMakesAVolumeLinuxAccepts) {
    DROVASK_REQUIRE_DEVICES();
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kExampleSize, 0, true);
    ASSERT_TRUE(Open(image));
    ASSERT_EQ(geometry.TracksPerCylinder, 255u);
    ASSERT_EQ(geometry.SectorsPerTrack, 63u);

    // Row 2 is used on an empty table to show that the place in the list and the place on the disk
    // are independent: the partition still starts at the front. Index 1 is FAT32, type 0Bh. The
    // checks passed along run before OK is pressed.
    NewPartition(2, 1, true, [](TfPartEdit& edit) {
        // The largest size counts the sectors from sector 62 to the end of the device: 7,831,552 -
        // 62 = 7,831,490. It is more than the partition gets, because that is cut to whole
        // cylinders.
        EXPECT_EQ(edit.MaximumUnits(), 7831490);
        EXPECT_EQ(edit.PositionUnits(), 7831490);
        // The label tells the partition the position makes: whole cylinders from sector 63.
        EXPECT_EQ(edit.findChild<QLabel*>("lblState")->text(), "3,820.08 MB of 3,820.08 MB");
        auto* slider = edit.findChild<QSlider*>("tbSize");
        EXPECT_EQ(slider->tickInterval(), 65536);
        edit.SetPositionUnits(2048000);
        // 1,000 MiB hold 127 cylinders: (126 x 255 + 254) x 63 - 63 sectors.
        EXPECT_EQ(edit.findChild<QLabel*>("lblState")->text(), "996.16 MB of 3,820.08 MB");
        edit.SetPositionUnits(7831490);
    });
    // StartSect is the absolute first sector, not the sector within a track: cylinder 0, head 1
    // begins at sector 63. The partition ends one track before the end of cylinder 486, so it has
    // (486 x 255 + 254) x 63 - 63 = 7,823,529 sectors.
    EXPECT_EQ(Row(2),
              QStringList({"2", "active", "FAT32", "0", "1", "63", "7823529", "3,820.08 MB"}));
    const TPartitionEntry entry = dialog->Table().sector.Entry(2);
    EXPECT_EQ(entry.BootFlag, 0x80);
    EXPECT_EQ(entry.SystemID, 0x0B);
    EXPECT_EQ(SelectedRow(), 2);
    EXPECT_FALSE(Enabled("btnNew"));
    EXPECT_TRUE(Enabled("btnDelete"));
    EXPECT_FALSE(Enabled("btnActivate")) << "the partition is active already";
    EXPECT_EQ(ReadBytes(image, 0, 512), std::vector<uint8_t>(512, 0)) << "written before OK";

    // No room for another partition.
    Select(0);
    // The partition ends before sector 7,823,592, which leaves 7,960 sectors, less than one
    // cylinder of 16,065. New therefore warns instead of opening its dialog, and no step is queued
    // for it.
    Click("btnNew");
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "There is no free space on the device.");
    EXPECT_EQ(boxes->shown[0].icon, QMessageBox::Warning);

    boxes->answers = {QMessageBox::Yes};
    TEditResult result = dialog->Finish(true);
    ASSERT_EQ(result.outcome, TEditOutcome::Confirmed);
    EXPECT_EQ(ReadBytes(image, 0, 512), std::vector<uint8_t>(512, 0)) << "written by the dialog";
    ASSERT_TRUE(WriteConfirmedEdit(result));
    EXPECT_EQ(ReadBytes(image, 0, 512), Bytes(dialog->Table().sector));
    // The volume begins at sector 63, and 63 x 512 = 32,256. The copy of its boot sector is
    // expected six sectors further on, at 32,256 + 6 x 512 = 35,328.
    const std::vector<uint8_t> boot = ReadBytes(image, 32256, 512);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(std::string(boot.begin() + 82, boot.begin() + 90), "FAT32   ");
    EXPECT_EQ(ReadBytes(image, 35328, 512), boot) << "the backup boot sector";
    dialog.reset();
    CloseTarget(target.handle);

    const testing::ProcessResult dump =
        testing::RunProgram({"/usr/bin/env", "sfdisk", "--dump", image});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    // sfdisk counts partitions from 1, so the dialog's row 2 is disk.img3.
    EXPECT_NE(dump.output.find("disk.img3 : start=          63, size=     7823529, type=b, "
                               "bootable"),
              std::string::npos)
        << dump.output;
    // The volume on its own loop device, as the kernel would see the partition.
    const testing::ProcessResult loop =
        testing::RunProgram({"/usr/bin/env", "losetup", "--find", "--show", "--offset", "32256",
                             "--sizelimit", std::to_string(int64_t{7823529} * 512), image});
    ASSERT_EQ(loop.exitCode, 0) << loop.output;
    const std::string device = loop.output.substr(0, loop.output.find('\n'));
    const testing::ProcessResult check =
        testing::RunProgram({"/usr/bin/env", "fsck.fat", "-n", device});
    const testing::ProcessResult probe = testing::RunProgram(
        {"/usr/bin/env", "blkid", "-p", "-o", "value", "-s", "VERSION", device});
    // The loop device is detached before the results are checked, after both tools have finished
    // with it. A volume that fails the checks then leaves no device attached to the image.
    testing::RunProgram({"/usr/bin/env", "losetup", "-d", device});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(probe.output.find("FAT32"), std::string::npos) << probe.output;
}

TEST_F(PartitionDialogTest, BigFloppyQuestionAndNoKeepsTheSector) {
    DROVASK_REQUIRE_DEVICES();  // mkfs.fat
    const std::string image = dir.File("floppy.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    ASSERT_EQ(testing::RunProgram({"/usr/bin/env", "mkfs.fat", "-F", "16", "-I", image}).exitCode,
              0);
    // The messages of a DOS boot program stand where a table's entries would.
    const char messages[] = "\r\nNon-System disk or disk error\r\nReplace and press any key\r\n";
    // The 60 characters, without the closing zero, cover bytes 446 to 505. The four boot flags at
    // 446, 462, 478 and 494 become a carriage return, "k", a line feed and "s", none of which is
    // 00h or 80h.
    WriteBytes(image, 446, reinterpret_cast<const uint8_t*>(messages), 60);
    const std::vector<uint8_t> before = ReadBytes(image, 0, 512);
    TMasterBootRecord floppy;
    std::copy(before.begin(), before.end(), floppy.Bytes.begin());
    // A precondition of the test: the sector has to be classified as a big floppy, or the dialog
    // would ask a different question. The geometry is the one for 64 MiB: 131,072 sectors are 8
    // whole cylinders of 255 x 63.
    ASSERT_EQ(ValidateMBR(floppy, TGeometry{8, 255, 63, 512}, kSmallSize), mcBigFloppy)
        << "the boot sector's bytes at the entries' boot flags";

    target = OpenPhysicalDrive(image, TAccess::Read);
    ASSERT_TRUE(target.handle);
    geometry = PartitionGeometry(target.geometry, target.size);
    boxes = std::make_unique<MessageBoxScript>();
    boxes->answers = {QMessageBox::No};
    dialog = std::make_unique<TfPartitions>(nullptr, TFormTranslation{});
    int error = 0;
    ASSERT_TRUE(dialog->Prepare(*target.handle, target.size, geometry, error));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.startsWith(
        "This device is formatted as a \"big floppy\" and has no partition table. Do you want "
        "to initialize an empty partition table?\nThis is a DESTRUCTIVE operation"));
    EXPECT_EQ(boxes->shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(boxes->shown[0].defaultButton, QMessageBox::No);
    // After No the dialog holds the sector exactly as read, boot code and messages included. OK
    // then has nothing to write and asks nothing, so the answer given above is the only one
    // needed.
    EXPECT_EQ(Bytes(dialog->Table().sector), before);
    const TEditResult result = dialog->Finish(true);
    EXPECT_EQ(result.outcome, TEditOutcome::Unchanged);
    EXPECT_TRUE(result.queue.Empty());
    EXPECT_EQ(ReadBytes(image, 0, 512), before) << "an unchanged sector was written";
}

TEST_F(PartitionDialogTest, ABadBootFlagShowsErrorAndItsDetailsOnlyWithShowCorrupted) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    TMasterBootRecord sector;
    LoadMbrTemplate(sector);
    TPartitionEntry entry;
    // A boot flag is either 00h or 80h, so 01h alone makes the entry invalid; its type, start and
    // size are plausible. The message counts entries from 0 and names this one as 1.
    entry.BootFlag = 0x01;
    entry.SystemID = 0x0C;
    entry.FirstSector = 2048;
    entry.SectorCount = 1000;
    SetEntry(sector, 1, entry);
    WriteBytes(image, 0, sector.Bytes.data(), 512);
    target = OpenPhysicalDrive(image, TAccess::Read);
    ASSERT_TRUE(target.handle);
    boxes = std::make_unique<MessageBoxScript>();
    boxes->answers = {QMessageBox::No};
    dialog = std::make_unique<TfPartitions>(nullptr, TFormTranslation{});
    int error = 0;
    ASSERT_TRUE(dialog->Prepare(*target.handle, target.size,
                                PartitionGeometry(target.geometry, target.size), error));
    // A table with one bad entry is no volume's boot sector: the question names the entry.
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.startsWith(
        "The current master boot record (MBR) is probably invalid. Do you want to replace it "
        "with empty one?\nThis is a DESTRUCTIVE operation"));
    EXPECT_TRUE(boxes->shown[0].text.endsWith("\n\nThe partition table has an invalid entry (1)."))
        << boxes->shown[0].text.toStdString();
    EXPECT_FALSE(boxes->shown[0].text.contains("big floppy"));

    // The type of a bad entry is shown in any case, while its position and size stay blank until
    // the check box is set.
    EXPECT_EQ(Row(1), QStringList({"1", "ERROR", "FAT32 (LBA)", "", "", "", "", ""}));
    Select(1);
    Find<QCheckBox>("cbShowAll")->click();
    // Cylinder and head come from the entry's own CHS fields, which were left at zero here, while
    // 2048 is its absolute first sector. The size is 1000 x 512 = 512,000 bytes, or 0.49 MB.
    EXPECT_EQ(Row(1),
              QStringList({"1", "ERROR", "FAT32 (LBA)", "0", "0", "2048", "1000", "0.49 MB"}));
    EXPECT_EQ(SelectedRow(), 1) << "the selection is kept";
    EXPECT_TRUE(Enabled("btnActivate"));
    Find<QCheckBox>("cbShowAll")->click();
    EXPECT_EQ(Row(1)[3], "");
}

// sfdisk's table of three partitions whose third entry got the boot flag 7Fh: the
// question names that entry (a Yes would drop the two good partitions); after No all
// are listed and OK writes nothing.
TEST_F(PartitionDialogTest, AnInvalidEntryIsNamedAndNoKeepsTheGoodPartitions) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: dos\\n2048,40000,L,*\\n,40000,L\\n,,L\\n' | "
                                  "sfdisk -q '" +
                                  image + "' >/dev/null 2>&1"),
              0);
    const uint8_t flag = 0x7F;
    // Byte 446 + 2 x 16 = 478 is the boot flag of the third entry. Only this byte changes, so the
    // other two partitions stay valid.
    WriteBytes(image, 446 + 2 * 16, &flag, 1);
    const std::vector<uint8_t> before = ReadBytes(image, 0, 512);
    target = OpenPhysicalDrive(image, TAccess::Read);
    ASSERT_TRUE(target.handle);
    boxes = std::make_unique<MessageBoxScript>();
    boxes->answers = {QMessageBox::No};
    dialog = std::make_unique<TfPartitions>(nullptr, TFormTranslation{});
    int error = 0;
    ASSERT_TRUE(dialog->Prepare(*target.handle, target.size,
                                PartitionGeometry(target.geometry, target.size), error));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.endsWith("The partition table has an invalid entry (2)."))
        << boxes->shown[0].text.toStdString();
    EXPECT_FALSE(boxes->shown[0].text.contains("big floppy"));
    EXPECT_EQ(boxes->shown[0].defaultButton, QMessageBox::No);
    // Sector 2048 is 32 tracks of 63 sectors and 32 more, hence head 32 of cylinder 0. The second
    // partition starts at 43,008 and not at 42,048, because sfdisk rounds the start up to the next
    // multiple of 2048.
    EXPECT_EQ(Row(0),
              QStringList({"0", "active", "Linux", "0", "32", "2048", "40000", "19.53 MB"}));
    EXPECT_EQ(Row(1).at(1), "exists");
    EXPECT_EQ(Row(1).at(5), "43008");
    EXPECT_EQ(Row(1).at(6), "40000");
    EXPECT_EQ(Row(2).mid(0, 4), QStringList({"2", "ERROR", "Linux", ""}));
    const TEditResult result = dialog->Finish(true);
    EXPECT_EQ(result.outcome, TEditOutcome::Unchanged);
    EXPECT_EQ(ReadBytes(image, 0, 512), before) << "an unchanged sector was written";
}

TEST_F(PartitionDialogTest, UpSwapsEntriesAndDeletingTheLastPartitionFreesTheDevice) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    const TGeometry layout{8, 255, 63, 512};
    const TMasterBootRecord two = TwoPartitions(layout, kSmallSize);
    WriteBytes(image, 0, two.Bytes.data(), 512);
    ASSERT_TRUE(Open(image));
    // The moves below are compared with the bytes of this table, so the dialog has to have taken
    // it over unchanged, without a question that replaced it.
    ASSERT_EQ(Bytes(dialog->Table().sector), Bytes(two));
    EXPECT_EQ(Row(0)[1], "exists");
    EXPECT_EQ(Row(1)[1], "exists");

    Select(1);
    Click("btnUp");
    EXPECT_EQ(EntryBytes(dialog->Table().sector, 0), EntryBytes(two, 1));
    EXPECT_EQ(EntryBytes(dialog->Table().sector, 1), EntryBytes(two, 0));
    EXPECT_EQ(SelectedRow(), 0) << "the moved entry stays selected";
    EXPECT_FALSE(Enabled("btnUp"));
    // Down undoes Up, and the whole sector is compared, not only the two entries: a move swaps
    // them and changes nothing else. This has to come before Activate, which alters a boot flag.
    Click("btnDn");
    EXPECT_EQ(Bytes(dialog->Table().sector), Bytes(two));
    EXPECT_EQ(SelectedRow(), 1);

    Click("btnActivate");
    EXPECT_EQ(Row(1)[1], "active");
    EXPECT_FALSE(Enabled("btnActivate"));

    const int64_t wholeDevice = kSmallSize / 512 - 63 + 1;  // from sector 62 on, in units
    Click("btnDelete");
    EXPECT_EQ(Row(1)[1], "empty");
    EXPECT_EQ(EntryBytes(dialog->Table().sector, 1), std::vector<uint8_t>(16, 0))
        << "a deleted entry keeps no start or size that Linux would still list";
    EXPECT_LT(dialog->Table().FreeBytes() / 512, wholeDevice) << "partition 0 is still there";
    Select(0);
    Click("btnDelete");
    // The address is cylinder 0, head 0, sector 63. Sectors of a track count from 1, so this is
    // absolute sector 62, from which the largest size is counted. Deleting the only remaining
    // partition brings the free space back to the start of the disk.
    EXPECT_EQ(dialog->Table().NextFree(), (TChsAddress{0, 0, 63}));
    // New offers the whole device again.
    dialogs->Then<TfPartEdit>([&](TfPartEdit& edit) {
        EXPECT_EQ(edit.MaximumUnits(), wholeDevice);
        edit.reject();
    });
    Click("btnNew");
    EXPECT_TRUE(dialogs->Done());
    EXPECT_EQ(Row(0)[1], "empty") << "Cancel made a partition";
    EXPECT_TRUE(dialog->Queue().Empty());
}

// Load... tells a compressed image by its header and takes anything else as it stands,
// under every filter; a file without a whole signed sector 0 says so and leaves the
// table as it was, as does a file that cannot be read.
TEST_F(PartitionDialogTest, LoadsByTheContentUnderEveryFilter) {
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, kSmallSize, 0, true);
    const TMasterBootRecord two = TwoPartitions(TGeometry{8, 255, 63, 512}, kSmallSize);
    std::vector<uint8_t> imageBytes = Bytes(two);
    // Sector 0 is followed by other bytes up to 1 MiB, so that a full image, packed or not, is
    // longer than a table and only its first 512 bytes may be taken.
    imageBytes.resize(1 << 20, 0x5A);
    WriteFile(dir.File("table.mbr"), Bytes(two));
    WriteFile(dir.File("short.mbr"), std::vector<uint8_t>(100, 0xEE));
    WriteFile(dir.File("unsigned.img"), std::vector<uint8_t>(4096, 0xEE));
    WriteFile(dir.File("full.img"), imageBytes);
    WriteFile(dir.File("full.zim"), ZimOf(imageBytes));
    std::vector<uint8_t> damaged = ZimOf(imageBytes);
    // The image header and the two bytes that open the zlib stream stay intact. The file is still
    // recognised as compressed and fails only while it is unpacked, so it has to report a read
    // error and not a missing table.
    for (size_t i = kZimHeaderSize + 2; i < damaged.size(); ++i)
        damaged[i] ^= 0xA5;
    WriteFile(dir.File("damaged.zim"), damaged);

    const QString noTable =
        "The file holds no partition table: its first 512 bytes do not end in 55h AAh. The "
        "table was left as it was.";
    const struct {
        const char* file;
        bool loads;
        const char* says;  // the error box, when it does not load
    } cases[] = {
        {"table.mbr", true, ""},
        {"full.img", true, ""},
        {"full.zim", true, ""},
        {"short.mbr", false, "no partition table"},
        {"unsigned.img", false, "no partition table"},
        {"damaged.zim", false, "File read error."},
    };
    // Every file is loaded under all four filters, each time into a freshly opened dialog, so a
    // table loaded in one round cannot hide a failure in the next.
    for (const auto& c : cases) {
        for (int filter = 0; filter < 4; ++filter) {
            SCOPED_TRACE(std::string(c.file) + " under filter " + std::to_string(filter));
            ASSERT_TRUE(Open(image));
            const TMasterBootRecord before = dialog->Table().sector;
            const QStringList rowsBefore = Row(0) + Row(1);
            Load(dir.File(c.file), filter);
            EXPECT_EQ(Bytes(dialog->Table().sector), Bytes(c.loads ? two : before));
            if (c.loads) {
                // GoogleTest evaluates the streamed message only when the check fails. With an
                // empty list, shown[0] is thus never reached.
                EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].text.toStdString();
                EXPECT_EQ(Row(1)[1], "exists");
            } else {
                ASSERT_EQ(boxes->shown.size(), 1u);
                EXPECT_TRUE(boxes->shown[0].text.contains(c.says))
                    << boxes->shown[0].text.toStdString();
                if (std::string(c.says) == "no partition table") {
                    EXPECT_EQ(boxes->shown[0].text, noTable);
                }
                EXPECT_EQ(boxes->shown[0].caption, "Error");
                EXPECT_EQ(Row(0) + Row(1), rowsBefore);
            }
            TearDown();
        }
    }
}

TEST_F(PartitionDialogTest, SaveWritesTheEditedSectorAndReportsAFailedWrite) {
    DROVASK_REQUIRE_DEVICES();  // mounts a small file system
    testing::CreateFile(dir.File("disk.img"), kSmallSize, 0, true);
    ASSERT_TRUE(Open(dir.File("disk.img")));
    NewPartition(0, 0, false);
    ASSERT_EQ(Row(0)[2], "FAT16");
    // A file system with no room left: creating the file works, writing it does not.
    const std::string full = dir.File("full");
    std::filesystem::create_directory(full);
    ASSERT_EQ(testing::RunProgram(
                  {"/usr/bin/env", "mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", full})
                  .exitCode,
              0);
    // The destructor unmounts the file system even when an assertion leaves the test early. It
    // runs at the end of the test body, before the fixture removes the directory that holds the
    // mount point.
    struct Unmount {
        std::string path;
        ~Unmount() { testing::RunProgram({"/usr/bin/env", "umount", path}); }
    } unmount{full};
    {
        // These 4096 bytes use up the whole 4 KB file system. The block ends the stream's life, so
        // the data has been flushed before the dialog tries to save there.
        std::ofstream filler(full + "/filler", std::ios::binary);
        filler << std::string(4096, 'x');
    }
    const struct {
        std::string path;
        const char* error;  // empty: saved
    } cases[] = {
        {dir.File("saved.mbr"), ""},
        {full + "/table.mbr", "No space left on device"},
        {dir.File("missing/table.mbr"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // All three cases use one dialog and one script, so the boxes of the case before have to
        // be cleared for the counts below.
        boxes->shown.clear();
        dialogs->Then<QFileDialog>([&](QFileDialog& save) {
            EXPECT_EQ(save.objectName(), "sdPartTable");
            TypeFileName(save, c.path);
        });
        Click("btnSave");
        ASSERT_TRUE(dialogs->Done());
        if (*c.error) {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown[0].caption, "Error");
            EXPECT_EQ(boxes->shown[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes->shown[0].text.toStdString(),
                      "Cannot save the partition table to \"" + c.path + "\": " + c.error);
            EXPECT_FALSE(std::filesystem::exists(c.path)) << "a partial file was left";
        } else {
            EXPECT_TRUE(boxes->shown.empty());
            // 1024 bytes are asked for and 512 expected, so a file longer than the sector would
            // fail as well.
            EXPECT_EQ(ReadBytes(c.path, 0, 1024), Bytes(dialog->Table().sector));
        }
    }
    // Saving to a file, whether it worked or not, does not touch the disk behind the dialog.
    EXPECT_EQ(ReadBytes(dir.File("disk.img"), 0, 512), std::vector<uint8_t>(512, 0));
}

// Cancel, No, and Enter alone at the last question (No is its default button).
TEST_F(PartitionDialogTest, CancelNoAndEnterWriteNothing) {
    struct Case {
        const char* name;
        bool accepted;
        QMessageBox::StandardButton answer;  // NoButton: Enter
    } const cases[] = {
        {"Cancel", false, QMessageBox::Yes},
        {"No", true, QMessageBox::No},
        {"Enter", true, QMessageBox::NoButton},
    };
    for (const Case& c : cases) {
        testing::CreateFile(dir.File("disk.img"), kSmallSize, 0, true);
        ASSERT_TRUE(Open(dir.File("disk.img"))) << c.name;
        NewPartition(0, 0, true);
        // For Cancel a Yes is waiting on purpose: if the dialog asked in spite of the cancel, the
        // box would be confirmed and the outcome would show it.
        boxes->answers = {c.answer};
        const TEditResult result = dialog->Finish(c.accepted);
        EXPECT_EQ(result.outcome, TEditOutcome::Cancelled) << c.name;
        EXPECT_TRUE(result.queue.Empty()) << c.name;
        ASSERT_EQ(boxes->shown.size(), c.accepted ? 1u : 0u) << c.name;
        if (c.accepted) {
            EXPECT_EQ(boxes->shown[0].defaultButton, QMessageBox::No) << c.name;
        }
        TearDown();
        // The whole image is compared, not only sector 0, because a new partition also queues the
        // sectors of its volume.
        EXPECT_EQ(testing::ReadWholeFile(dir.File("disk.img")), std::string(kSmallSize, '\0'))
            << c.name;
    }
}

// A size the chosen type cannot hold is refused beside the slider while the dialog stays
// open (OK disabled); FAT16 above 2 GB says it has 64 KB clusters there and in the log's
// notes; the type list keeps its order and its first item.
TEST_F(PartitionDialogTest, ATypeThatCannotHoldTheSizeIsRefusedBesideTheSlider) {
    // Positions count 512-byte sectors: 3 GiB / 512 is 6,291,456 units. The last case divides by
    // 1024 instead and so gets half as many, which is 1.5 GiB. The FAT32 case fails since 65,525
    // clusters of even 512 bytes need about 32 MiB.
    constexpr int64_t kGiB = int64_t{1} << 30;
    struct Case {
        const char* name;
        int64_t size;
        int typeIndex;
        int64_t units;  // -1: the largest size
        const char* refusal;
        const char* note;
    } const cases[] = {
        {"FAT32 on 16 MiB", 16 << 20, 1, -1, "A FAT32 volume needs at least 65525 clusters", ""},
        {"FAT16 on 8 GiB", 8 * kGiB, 0, -1, "A FAT16 volume cannot hold", ""},
        {"FAT16 of 3 GiB", 8 * kGiB, 0, 3 * kGiB / 512, "", "has clusters of 64 KB"},
        {"FAT16 of 1.5 GiB", 8 * kGiB, 0, 3 * kGiB / 1024, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CreateFile(dir.File("disk.img"), c.size, 0, true);
        ASSERT_TRUE(Open(dir.File("disk.img")));
        const TChsAddress nextFree = dialog->Table().NextFree();
        const bool refused = *c.refusal != '\0';
        Select(0);
        dialogs->Then<TfPartEdit>([&](TfPartEdit& edit) {
            auto* types = edit.findChild<QComboBox*>("cbSystemID");
            EXPECT_EQ(types->currentIndex(), 0);
            EXPECT_EQ(types->itemText(0), "FAT16");
            types->setCurrentIndex(c.typeIndex);
            if (c.units >= 0)
                edit.SetPositionUnits(c.units);
            const std::string reason = edit.ReasonText().toStdString();
            EXPECT_NE(reason.find(refused ? c.refusal : c.note), std::string::npos) << reason;
            if (!refused && *c.note == '\0') {
                EXPECT_TRUE(reason.empty()) << reason;
            }
            auto* ok = edit.findChild<QPushButton*>("btnOk");
            EXPECT_EQ(ok->isEnabled(), !refused);
            ok->click();  // refused: the click does nothing, the dialog stays
            // The object still exists here although OK was accepted, because the click on New has
            // not returned yet; an accepted dialog is only hidden. A refused one has to be
            // rejected below, or that click would never return.
            EXPECT_EQ(edit.isVisible(), refused);
            if (refused)
                edit.reject();
        });
        Click("btnNew");
        EXPECT_TRUE(dialogs->Done());
        EXPECT_TRUE(boxes->shown.empty()) << "a box after the dialog";
        EXPECT_EQ(Row(0)[1], refused ? "empty" : "exists");
        if (refused) {
            EXPECT_EQ(dialog->Table().NextFree(), nextFree);
            EXPECT_TRUE(dialog->Queue().Empty());
        } else {
            // OK is answered twice: No first, then Yes on the same dialog. The second run has to
            // confirm as usual, and the count of notes shows that the first did not leave a copy
            // of its note behind.
            boxes->answers = {QMessageBox::No};
            dialog->Finish(true);
            boxes->answers = {QMessageBox::Yes};
            const TEditResult result = dialog->Finish(true);
            ASSERT_EQ(result.outcome, TEditOutcome::Confirmed);
            ASSERT_EQ(result.notes.size(), *c.note == '\0' ? 0u : 1u);
            if (!result.notes.empty()) {
                EXPECT_NE(result.notes[0].find("cameras and players"), std::string::npos);
            }
        }
        TearDown();
    }
}

// The slider's smallest position makes a partition: one cylinder for the first, two for
// one that starts on a cylinder's last track; the label tells the size it will have.
TEST_F(PartitionDialogTest, TheSmallestPositionOfTheSliderMakesAPartition) {
    testing::CreateFile(dir.File("disk.img"), kSmallSize, 0, true);
    ASSERT_TRUE(Open(dir.File("disk.img")));
    // The three partitions are made one after another in the same table, each in the space behind
    // the one before. At their smallest they take one, two and two cylinders of the eight on this
    // image.
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        QString label;
        int64_t smallest = 0;
        Select(row);
        dialogs->Then<TfPartEdit>([&](TfPartEdit& edit) {
            auto* slider = edit.findChild<QSlider*>("tbSize");
            slider->setValue(slider->minimum());
            smallest = edit.PositionUnits();
            // The label is copied while the New partition dialog is open, since it cannot be read
            // once the click has returned. It is then compared with the size in the finished row.
            label = edit.findChild<QLabel*>("lblState")->text();
            EXPECT_TRUE(edit.findChild<QPushButton*>("btnOk")->isEnabled())
                << edit.ReasonText().toStdString();
            edit.findChild<QPushButton*>("btnOk")->click();
        });
        Click("btnNew");
        ASSERT_TRUE(dialogs->Done());
        EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].text.toStdString();
        // One cylinder is 255 x 63 = 16,065 sectors, so the first row expects 16,065 and the other
        // two 32,130.
        EXPECT_EQ(smallest, (row == 0 ? 1 : 2) * 16065);
        ASSERT_EQ(Row(row)[1], "exists");
        EXPECT_TRUE(label.startsWith(Row(row)[7] + " of ")) << label.toStdString();
    }
}

TEST(PartEditTest, TheIndexDecidesTheTypeAndLargeRangesKeepTheExactSize) {
    // The function passed in runs on the form during construction and replaces every item's text.
    // The types are checked afterwards by index, so a lookup by the displayed name would fail
    // here.
    TfPartEdit edit(nullptr, [](QWidget* form) {
        // A language that renames every item.
        auto* list = form->findChild<QComboBox*>("cbSystemID");
        for (int i = 0; i < list->count(); ++i)
            list->setItemText(i, QString("Typ %1").arg(i));
    });
    EXPECT_EQ(edit.findChild<QLabel*>("lblState")->text(), "0.00/0.00");
    const uint8_t expected[] = {0x06, 0x0B, 0x0C, 0x0E};
    auto* list = edit.findChild<QComboBox*>("cbSystemID");
    EXPECT_EQ(list->currentIndex(), 0);
    for (int i = 0; i < 4; ++i) {
        list->setCurrentIndex(i);
        EXPECT_EQ(edit.SystemID(), expected[i]);
    }
    // With no item selected the type is 0, which marks an unused entry.
    list->setCurrentIndex(-1);
    EXPECT_EQ(edit.SystemID(), 0);

    // 2^32 - 63 units: more than a slider holds.
    const int64_t units = (int64_t{1} << 32) - 63;
    edit.SetRange(16065, units, 65536);
    auto* slider = edit.findChild<QSlider*>("tbSize");
    // A slider holds an int, at most 2,147,483,647, while the range ends at 4,294,967,233. Each
    // step therefore stands for two units, and the tick distance halves from 65,536 to 32,768.
    EXPECT_EQ(edit.SliderUnit(), 2);
    // The largest size is odd and cannot be reached in steps of two; at the slider's end the exact
    // value is given instead. One step below it, the position is again simply the slider's value
    // times two.
    EXPECT_EQ(edit.PositionUnits(), units) << "the largest size is exact";
    EXPECT_EQ(slider->tickInterval(), 32768);
    slider->setValue(slider->maximum() - 1);
    // The maximum is widened to 64 bits before the arithmetic, since twice its value no longer
    // fits an int.
    EXPECT_EQ(edit.PositionUnits(), (int64_t{slider->maximum()} - 1) * 2);
    slider->setValue(slider->minimum());
    // 16,065 is odd as well: 8,032 steps of two would give 16,064, one sector less than a
    // cylinder. The smallest position has to come out at or above the lower limit.
    EXPECT_GE(edit.PositionUnits(), 16065) << "no size below one cylinder";
}

}  // namespace
}  // namespace drovask
