// "Low level initialization" from the main window on loop devices: the Partitions dialog
// comes up while the run waits, on the disk opened for reading (a mounted file system
// stays mounted); OK, Cancel, the last question's answers and a device that cannot be
// read or that changed meanwhile end the run as the log and the boxes tell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "partition/mbr.h"
#include "partition_dialogs/part_edit.h"
#include "partition_dialogs/part_form.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/main_window_fixture.h"
#include "tests/gui/message_box_script.h"
#include "tests/gui/modal_script.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

// Googletest finds PrintTo by argument-dependent lookup, so the overload has to sit in the
// namespace of QString, which the macros open when Qt is built with one. With it a failed
// comparison prints the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace drovask {
namespace {

using testing::MessageBoxScript;
using testing::ModalScript;

// 64 * 1024 * 1024 = 67108864 bytes, which the last question shows as "64.00 MB". The images and
// fault disks here are made this large, and DiskSources announces the same figure, so the two have
// to change together.
constexpr int64_t kDiskSize = 64LL * 1024 * 1024;
const QString kReplug = "Please replug device now (without dismounting) and press \"OK\".";

// The last question as the window shows it: the question, then the line naming the target.
QString WriteQuestion(const std::string& target) {
    // The target is the whole rest of the text: tests that know every detail compare for equality,
    // others pass only its beginning and use startsWith.
    return QString::fromStdString("Do you want to write all changes to the device?\n\nTarget: " +
                                  target);
}

TMasterBootRecord FirstSector(const std::string& bytes) {
    TMasterBootRecord sector;
    std::copy_n(bytes.begin(), kSectorBytes, sector.Bytes.begin());
    return sector;
}

// Asks the system through findmnt instead of the window, so the tests have a second opinion on
// what the log says. findmnt exits with a failure when no mount has this source.
bool IsMounted(const std::string& device) {
    const testing::ProcessResult found =
        testing::RunProgram({"/usr/bin/env", "findmnt", "-rn", "-S", device});
    return found.exitCode == 0 && !found.output.empty();
}

bool HasLineStartingWith(const std::vector<QString>& log, const QString& start) {
    return std::any_of(log.begin(), log.end(),
                       [&](const QString& line) { return line.startsWith(start); });
}

using testing::WaitFor;

// The window is given this one device as its source, with the size fixed to kDiskSize.
TDeviceSources DiskSources(const std::string& device) {
    return testing::OneTestDisk(device, kDiskSize);
}

class PartitionRunTest : public testing::MainWindowTest {
  protected:
    // Starts "Low level initialization" on the device from the window.
    void Start(const std::string& device) {
        OpenWindow({"/ACCESS=2", "/ACTION=2"}, DiskSources(device));
        script->defaultAnswer = QMessageBox::Ok;
        auto* action = Find<QAbstractButton>("rbPartEdit");
        ASSERT_TRUE(action->isEnabled() && action->isChecked());
        form->findChild<QAbstractButton*>("btnStart")->click();
    }

    bool Finished() {
        // The count is compared with zero, so a test that starts more than one run must set
        // runsFinished back to 0 before each, or the wait would end at once on the previous run.
        return WaitFor([&] { return runsFinished > 0; });
    }

    std::vector<QString> Log() const {
        std::vector<QString> lines;
        // Each log line is one text block of the document, so walking the blocks gives the lines
        // in order.
        const QTextDocument* document = form->findChild<QTextEdit*>("reLog")->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines.push_back(block.text());
        // The run's summary line follows the closing line; the tests look at the lines before.
        EXPECT_TRUE(!lines.empty() && lines.back().startsWith("Elapsed "))
            << (lines.empty() ? "" : lines.back().toStdString());
        // Removed only when it really is the summary, so that a log without one fails the
        // expectation above but keeps its last real line for the checks that follow.
        if (!lines.empty() && lines.back().startsWith("Elapsed "))
            lines.pop_back();
        return lines;
    }

    testing::TempDir dir;
    ModalScript dialogs;
};

// A disk that already holds the empty table: OK without a change writes nothing.
class PartitionRunOnLoopTest : public PartitionRunTest {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        testing::CreateFile(dir.File("disk.img"), kDiskSize, 0, true);
        // Sector 0 gets exactly the bytes of the empty table, so a table left alone in the dialog
        // equals the one on the disk. On a blank disk the same OK would have a change to write,
        // which other tests here rely on.
        TMasterBootRecord empty;
        LoadMbrTemplate(empty);
        // "r+b" overwrites the first 512 bytes and leaves the rest; "wb" would cut the image down
        // to one sector.
        std::FILE* file = std::fopen(dir.File("disk.img").c_str(), "r+b");
        std::fwrite(empty.Bytes.data(), 1, 512, file);
        std::fclose(file);
        // Taken after the template is in place, so it is the state that a run without writes must
        // leave behind.
        before = testing::ReadWholeFile(dir.File("disk.img"));
        loop = std::make_unique<testing::LoopDevice>(dir.File("disk.img"), false, true);
    }

    std::string before;
    std::unique_ptr<testing::LoopDevice> loop;
};

// The device holds what it held: the log says nothing was written and no replug is asked.
TEST_F(PartitionRunOnLoopTest, OkWithoutChangesWritesNothingAndAsksNoReplug) {
    dialogs.Then<TfPartitions>([](TfPartitions& dialog) {
        EXPECT_EQ(dialog.findChild<QTreeWidget*>("lvPartTable")->topLevelItem(0)->text(1), "empty");
        dialog.findChild<QPushButton*>("btnOk")->click();
    });
    Start(loop->Device());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(dialogs.Done()) << "the Partitions dialog did not come up";
    EXPECT_TRUE(script->shown.empty()) << script->shown[0].text.toStdString();
    const std::vector<QString> log = Log();
    ASSERT_GE(log.size(), 3u);
    // The table was not a pass of a test: no pass line before the closing lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Pass #1 completed, 0 errors found."), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Nothing was written."), 1);
    EXPECT_EQ(log.back(), "Test completed, total 0 errors found.");
    form.reset();
    loop.reset();
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == before) << "the disk changed";
}

// A disk that sfdisk gave a GUID partition table of two partitions: the first question
// names that table, not a broken MBR; after No its protective entry is listed by its
// name, and OK without a change writes nothing and asks no replug.
TEST_F(PartitionRunTest, AGuidPartitionTableIsNamedAndOkWithoutAChangeWritesNothing) {
    DROVASK_REQUIRE_DEVICES();
    const std::string image = dir.File("gpt.img");
    testing::CreateFile(image, kDiskSize, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: gpt\\n,16M,L\\n,16M,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    const std::string before = testing::ReadWholeFile(image);
    auto loop = std::make_unique<testing::LoopDevice>(image, false, true);
    ASSERT_TRUE(loop->Attached());
    QStringList protective;
    dialogs.Then<TfPartitions>([&](TfPartitions& dialog) {
        QTreeWidgetItem* row = dialog.findChild<QTreeWidget*>("lvPartTable")->topLevelItem(0);
        for (int column = 0; column < 8; ++column)
            protective << row->text(column);
        dialog.findChild<QPushButton*>("btnOk")->click();
    });
    Start(loop->Device());
    script->answers = {QMessageBox::No};  // keep the GUID partition table
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(dialogs.Done()) << "the Partitions dialog did not come up";
    ASSERT_EQ(script->shown.size(), 1u) << script->shown.back().text.toStdString();
    EXPECT_TRUE(script->shown[0].text.startsWith(
        "The disk holds a GUID partition table (2 partitions). Its master boot record only "
        "marks the disk as taken. Do you want to replace the GUID partition table with an "
        "empty master boot record?\nThis is a DESTRUCTIVE operation"))
        << script->shown[0].text.toStdString();
    EXPECT_FALSE(script->shown[0].text.contains("probably invalid"));
    EXPECT_EQ(protective, QStringList({"0", "exists", "GPT protective", "0", "0", "1",
                                       QString::number(kDiskSize / 512 - 1), "64.00 MB"}));
    const std::vector<QString> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Nothing was written."), 1);
    EXPECT_EQ(log.back(), "Test completed, total 0 errors found.");
    form.reset();
    loop.reset();
    EXPECT_TRUE(testing::ReadWholeFile(image) == before) << "the disk changed";
}

TEST_F(PartitionRunOnLoopTest, CancelEndsTheRunInterruptedWithoutWriting) {
    dialogs.Then<TfPartitions>(
        [](TfPartitions& dialog) { dialog.findChild<QPushButton*>("btnCancel")->click(); });
    Start(loop->Device());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(dialogs.Done());
    EXPECT_TRUE(script->shown.empty()) << script->shown[0].text.toStdString();
    EXPECT_EQ(Log().back(), "Test interrupted by user, total 0 errors found.");
    form.reset();
    loop.reset();
    EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == before) << "the disk changed";
}

// The disk opened for writing after "Yes" no longer holds the sector the dialog read:
// nothing is written, and the run fails with the reason.
TEST_F(PartitionRunOnLoopTest, ATableChangedBehindTheDialogIsNotOverwritten) {
    std::vector<uint8_t> foreign(512, 0x5A);
    foreign[510] = 0x55;
    foreign[511] = 0xAA;
    const std::string device = loop->Device();
    dialogs.Then<TfPartitions>([&](TfPartitions& dialog) {
        // Another program writes the disk while the dialog is up.
        const int fd = ::open(device.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, foreign.data(), foreign.size(), 0), 512);
        EXPECT_EQ(::fsync(fd), 0);
        ::close(fd);
        auto* list = dialog.findChild<QTreeWidget*>("lvPartTable");
        list->setCurrentItem(list->topLevelItem(0));
        dialog.findChild<QPushButton*>("btnNew")->click();
    });
    dialogs.Then<TfPartEdit>(
        [](TfPartEdit& edit) { edit.findChild<QPushButton*>("btnOk")->click(); });
    dialogs.Then<TfPartitions>(
        [](TfPartitions& dialog) { dialog.findChild<QPushButton*>("btnOk")->click(); });
    Start(device);
    script->answers = {QMessageBox::Yes};
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(dialogs.Done());
    ASSERT_EQ(script->shown.size(), 1u) << "a replug prompt after nothing was written";
    EXPECT_TRUE(script->shown[0].text.startsWith("Do you want to write all changes"));
    EXPECT_EQ(Log().back(),
              "Test fail: The device changed after its partition table was read: nothing was "
              "written.");
    form.reset();
    loop.reset();
    const std::string after = testing::ReadWholeFile(dir.File("disk.img"));
    EXPECT_TRUE(after.compare(0, 512, reinterpret_cast<const char*>(foreign.data()), 512) == 0)
        << "the other program's sector 0 was overwritten";
    EXPECT_TRUE(after.compare(512, std::string::npos, before, 512) == 0)
        << "the new partition's volume was written";
}

TEST_F(PartitionRunOnLoopTest, ANewFat16PartitionBecomesACleanVolume) {
    dialogs.Then<TfPartitions>([](TfPartitions& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>("lvPartTable");
        list->setCurrentItem(list->topLevelItem(0));
        dialog.findChild<QPushButton*>("btnNew")->click();
    });
    dialogs.Then<TfPartEdit>([](TfPartEdit& edit) {
        edit.findChild<QComboBox*>("cbSystemID")->setCurrentIndex(0);
        edit.findChild<QPushButton*>("btnOk")->click();
    });
    // Back in the Partitions dialog with the new partition listed: OK.
    dialogs.Then<TfPartitions>([](TfPartitions& dialog) {
        EXPECT_EQ(dialog.findChild<QTreeWidget*>("lvPartTable")->topLevelItem(0)->text(2), "FAT16");
        dialog.findChild<QPushButton*>("btnOk")->click();
    });
    Start(loop->Device());
    script->answers = {QMessageBox::Yes};  // the write question; then the replug prompt
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(dialogs.Done());
    ASSERT_EQ(script->shown.size(), 2u);
    EXPECT_EQ(script->shown[0].text, WriteQuestion(loop->Device() + " (64.00 MB, backing file " +
                                                   dir.File("disk.img") + ")"));
    EXPECT_EQ(script->shown[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(script->shown[1].text, kReplug);
    const std::vector<QString> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "The system has read the new partition table."),
              log.end());
    EXPECT_EQ(log.back(), "Test completed, total 0 errors found.");
    form.reset();
    loop.reset();

    // The volume where the table says, reached by its offset: clean and FAT16.
    const std::string written = testing::ReadWholeFile(dir.File("disk.img")).substr(0, 512);
    TMasterBootRecord table;
    std::copy(written.begin(), written.end(), table.Bytes.begin());
    const TPartitionEntry entry = table.Entry(0);
    ASSERT_EQ(entry.SystemID, 0x06);
    ASSERT_EQ(entry.FirstSector, 63u);
    const testing::ProcessResult volume = testing::RunProgram(
        {"/usr/bin/env", "losetup", "--find", "--show", "--read-only", "--offset",
         std::to_string(int64_t{entry.FirstSector} * 512), "--sizelimit",
         std::to_string(int64_t{entry.SectorCount} * 512), dir.File("disk.img")});
    ASSERT_EQ(volume.exitCode, 0) << volume.output;
    const std::string device = volume.output.substr(0, volume.output.find('\n'));
    const testing::ProcessResult check =
        testing::RunProgram({"/usr/bin/env", "fsck.fat", "-n", device});
    const testing::ProcessResult probe = testing::RunProgram(
        {"/usr/bin/env", "blkid", "-p", "-o", "value", "-s", "VERSION", device});
    testing::RunProgram({"/usr/bin/env", "losetup", "-d", device});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(probe.output, "FAT16\n");
}

TEST_F(PartitionRunTest, AnUnreadableFirstSectorIsAnErrorAndNothingIsOffered) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::FaultDiskOptions options;
    options.size = kDiskSize;
    options.readFail = {{0, 512}};
    testing::FaultDisk disk(options);
    bool dialogShown = false;
    dialogs.Then<TfPartitions>([&](TfPartitions& dialog) {
        dialogShown = true;
        dialog.reject();
    });
    Start(disk.Device());
    ASSERT_TRUE(Finished());
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(script->shown.size(), 1u);
    EXPECT_EQ(script->shown[0].caption, "Error");
    EXPECT_EQ(script->shown[0].text, "Cannot read the master boot record: Input/output error");
    EXPECT_EQ(Log().back(), "Test fail: Cannot read the master boot record: Input/output error");
    form.reset();
}

TEST_F(PartitionRunTest, AFailedTableWriteIsARedLineAndAFailedRun) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::FaultDiskOptions options;
    options.size = kDiskSize;
    options.writeFail = {{0, 512}};
    testing::FaultDisk disk(options);
    // A blank disk: the empty table replaces its sector 0, so OK has something to write.
    dialogs.Then<TfPartitions>(
        [](TfPartitions& dialog) { dialog.findChild<QPushButton*>("btnOk")->click(); });
    Start(disk.Device());
    script->answers = {QMessageBox::Yes};
    ASSERT_TRUE(Finished());
    ASSERT_EQ(script->shown.size(), 1u) << "a replug prompt after a failed write";
    EXPECT_TRUE(script->shown[0].text.startsWith(WriteQuestion(disk.Device() + " (64.00 MB")))
        << script->shown[0].text.toStdString();
    const std::vector<QString> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Write error at byte offset 0 (512 bytes): Input/output error"),
              log.end());
    EXPECT_EQ(log.back(), "Test fail: The new partition table could not be written.");
    form.reset();
}

// A disk whose whole-device ext4 is mounted: the dialog reads it while it stays mounted,
// and only "Yes" to the last question unmounts it (logged) and opens it for writing.
class PartitionRunOnMountedDiskTest : public PartitionRunTest {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        testing::CreateFile(dir.File("disk.img"), kDiskSize, 0, true);
        loop = std::make_unique<testing::LoopDevice>(dir.File("disk.img"), false, true);
        ASSERT_TRUE(loop->Attached());
        // Both lazy options are off so that mkfs writes the inode tables and the journal in full.
        // Otherwise the kernel would go on initializing them in the background after the mount,
        // and the image would differ from the snapshot without any write by the run.
        fs = std::make_unique<testing::MountedFileSystem>(
            loop->Device(), "mkfs.ext4 -q -F -L STICK -E lazy_itable_init=0,lazy_journal_init=0");
        ASSERT_TRUE(IsMounted(loop->Device()));
        testing::RefreshUdevRecords({loop->Device()});  // the label, as the question shows it
        // Brings what the mounted file system still holds in memory into the image before the
        // snapshot is taken.
        testing::RunProgram({"/usr/bin/env", "sync"});
        before = testing::ReadWholeFile(dir.File("disk.img"));
    }

    // The order matters: the window, then the mount, then the device beneath it, which cannot be
    // released properly while a file system on it is mounted.
    void TearDown() override {
        form.reset();
        fs.reset();
        loop.reset();
    }

    // Built from the live device and mount, so both must still exist when it is called. The label
    // is the one given to mkfs in SetUp.
    QString Question() const {
        return WriteQuestion(loop->Device() + " (64.00 MB, backing file " + dir.File("disk.img") +
                             ", label \"STICK\"); " + fs->MountPoint() +
                             " will be unmounted first");
    }

    std::string before;
    std::unique_ptr<testing::LoopDevice> loop;
    std::unique_ptr<testing::MountedFileSystem> fs;
};

TEST_F(PartitionRunOnMountedDiskTest, CancelNoAndEnterLeaveTheFileSystemMounted) {
    struct Case {
        const char* name;
        const char* button;                  // in the Partitions dialog
        QMessageBox::StandardButton answer;  // to the last question; NoButton: Enter
    } const cases[] = {
        {"Cancel", "btnCancel", QMessageBox::Yes},
        {"No", "btnOk", QMessageBox::No},
        {"Enter", "btnOk", QMessageBox::NoButton},
    };
    const std::string device = loop->Device();
    for (const Case& c : cases) {
        runsFinished = 0;
        bool mountedInDialog = false;
        std::vector<bool> mountedAtBox;
        dialogs.Then<TfPartitions>([&](TfPartitions& dialog) {
            mountedInDialog = IsMounted(device);
            dialog.findChild<QPushButton*>(c.button)->click();
        });
        Start(device);
        script->answers = {c.answer};
        script->answerWhen = [&] {
            mountedAtBox.push_back(IsMounted(device));
            return true;
        };
        ASSERT_TRUE(Finished()) << c.name;
        EXPECT_TRUE(dialogs.Done()) << c.name;
        EXPECT_TRUE(mountedInDialog) << c.name << ": unmounted before anything was asked";
        if (c.button == std::string("btnOk")) {
            // A blank sector 0 is replaced by the empty table: OK has a change to ask about.
            ASSERT_EQ(script->shown.size(), 1u) << c.name;
            EXPECT_EQ(script->shown[0].text, Question()) << c.name;
            EXPECT_EQ(script->shown[0].defaultButton, QMessageBox::No) << c.name;
            EXPECT_EQ(mountedAtBox, std::vector<bool>{true}) << c.name;
        } else {
            EXPECT_TRUE(script->shown.empty()) << c.name;
        }
        const std::vector<QString> log = Log();
        EXPECT_EQ(log.back(), "Test interrupted by user, total 0 errors found.") << c.name;
        EXPECT_FALSE(HasLineStartingWith(log, "Unmounted")) << c.name;
        form.reset();
        EXPECT_TRUE(IsMounted(device)) << c.name;
        testing::RunProgram({"/usr/bin/env", "sync"});
        EXPECT_TRUE(testing::ReadWholeFile(dir.File("disk.img")) == before)
            << c.name << ": the disk changed";
    }
}

TEST_F(PartitionRunOnMountedDiskTest, YesUnmountsAndThenWritesTheTable) {
    const std::string device = loop->Device();
    std::vector<bool> mountedAtBox;
    dialogs.Then<TfPartitions>(
        [](TfPartitions& dialog) { dialog.findChild<QPushButton*>("btnOk")->click(); });
    Start(device);
    script->answers = {QMessageBox::Yes};  // the last question; then the replug prompt
    script->answerWhen = [&] {
        mountedAtBox.push_back(IsMounted(device));
        return true;
    };
    ASSERT_TRUE(Finished());
    ASSERT_EQ(script->shown.size(), 2u);
    EXPECT_EQ(script->shown[0].text, Question());
    EXPECT_EQ(script->shown[1].text, kReplug);
    EXPECT_EQ(mountedAtBox, (std::vector<bool>{true, false}))
        << "mounted at the question, unmounted at the replug prompt";
    const std::vector<QString> log = Log();
    const QString unmounted =
        QString::fromStdString("Unmounted " + device + " from " + fs->MountPoint() + ".");
    const auto unmountLine = std::find(log.begin(), log.end(), unmounted);
    const auto rereadLine =
        std::find(log.begin(), log.end(), "The system has read the new partition table.");
    ASSERT_NE(unmountLine, log.end());
    ASSERT_NE(rereadLine, log.end());
    EXPECT_LT(unmountLine, rereadLine);
    EXPECT_EQ(log.back(), "Test completed, total 0 errors found.");
    form.reset();
    EXPECT_FALSE(IsMounted(device));
    loop.reset();
    const std::string after = testing::ReadWholeFile(dir.File("disk.img"));
    TMasterBootRecord empty;
    LoadMbrTemplate(empty);
    SetDiskSignature(empty, DiskSignature(FirstSector(after)));
    // (The rest changed as ext4 was unmounted.)
    EXPECT_TRUE(after.compare(0, 512, reinterpret_cast<const char*>(empty.Bytes.data()), 512) == 0)
        << "the empty table was not written";
}

// A capacity check of a whole disk from the window that finds a fake offers the Partitions
// dialog over the usable size: No ends the run with nothing partitioned; Yes opens the
// dialog on a device as large as the usable size.
TEST_F(PartitionRunTest, AFakeFoundByTheCapacityCheckOffersAPartitionOverTheUsableSize) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr int64_t kUsable = 16LL * 1024 * 1024;
    const QString offer =
        "The device holds only 16.00 MB of the 64.00 MB it announces. Make a "
        "partition over the usable size in the Partitions dialog?";
    // One dialog step for both runs: after No it is still waiting for its dialog.
    int64_t dialogDeviceSize = -1;
    bool alignedByDefault = false;
    dialogs.Then<TfPartitions>([&](TfPartitions& dialog) {
        dialogDeviceSize = dialog.Table().DeviceSize();
        // The New partition dialog starts with the layout for flash.
        auto* list = dialog.findChild<QTreeWidget*>("lvPartTable");
        list->setCurrentItem(list->topLevelItem(0));
        dialogs.Then<TfPartEdit>([&](TfPartEdit& edit) {
            alignedByDefault = edit.Aligned();
            edit.reject();
        });
        dialog.findChild<QPushButton*>("btnNew")->click();
        dialog.reject();
    });
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "Yes" : "No");
        testing::FaultDiskOptions options;
        options.size = kDiskSize;
        options.capacity = kUsable;
        options.pastCapacity = testing::PastCapacity::Lose;
        testing::FaultDisk disk(options);
        OpenWindow({"/ACCESS=2", "/ACTION=6"}, DiskSources(disk.Device()));
        // The probe's question before it writes, then the offer.
        script->answers = {QMessageBox::Yes, agree ? QMessageBox::Yes : QMessageBox::No};
        script->defaultAnswer = QMessageBox::Ok;
        Click("btnStart");
        ASSERT_TRUE(Finished());

        std::vector<QString> texts;
        for (const auto& box : script->shown)
            texts.push_back(box.text);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[1], offer);
        EXPECT_EQ(dialogs.Done(), agree) << "the Partitions dialog after the answer";
        EXPECT_EQ(dialogDeviceSize, agree ? kUsable : -1) << "the dialog over the usable size";
        EXPECT_EQ(alignedByDefault, agree);
        form.reset();
    }
}

}  // namespace
}  // namespace drovask
