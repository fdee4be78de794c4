// The target lists of the window on the system's real devices: read on a worker thread,
// refreshed on hot plug, and the chosen entry kept by what it is, not where it stands.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/main_form.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/message_box_script.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

constexpr int64_t kDiskSize = 8LL * 1024 * 1024;

// Generous: on a loaded machine a read of every device's list may take a while.
using testing::WaitFor;

class ListRefreshTest : public ::testing::Test {
  protected:
    void SetUp() override { DROVASK_REQUIRE_DEVICES(); }

    std::unique_ptr<testing::LoopDevice> Attach(const std::string& name) {
        testing::CreateFile(dir.File(name), kDiskSize, 0, true);
        return std::make_unique<testing::LoopDevice>(dir.File(name));
    }

    void Open(std::vector<std::string> arguments) {
        TfMain::TListMode mode;
        mode.firstRefreshInBackground = true;
        mode.watchHotPlug = true;
        form =
            std::make_unique<TfMain>(TSwitches(std::move(arguments)), SystemDeviceSources(), mode);
        QObject::connect(form.get(), &TfMain::listsRefreshed, [this] { ++refreshes; });
        // The lists are read on a worker thread: the window is there before them.
        EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
        form->show();
        ASSERT_TRUE(WaitFor([this] { return refreshes > 0; }));
        ASSERT_TRUE(WaitForIdle());
    }

    bool WaitForIdle() {
        return WaitFor([this] { return form->cursor().shape() != Qt::BusyCursor; });
    }

    // The user presses the refresh button and waits for the lists.
    void PressRefresh() {
        const int before = refreshes;
        form->findChild<QToolButton*>("sbRedrives")->click();
        ASSERT_TRUE(WaitFor([&] { return refreshes > before; }));
        ASSERT_TRUE(WaitForIdle());
    }

    QComboBox* Devices() const { return form->findChild<QComboBox*>("cbDevice"); }
    QPushButton* Start() const { return form->findChild<QPushButton*>("btnStart"); }

    int IndexOf(const std::string& device) const {
        for (int i = 0; i < Devices()->count(); ++i) {
            if (Devices()->itemText(i).startsWith(QString::fromStdString(device + " - ")))
                return i;
        }
        return -1;
    }

    std::string Chosen() const { return Devices()->currentText().toStdString(); }

    testing::TempDir dir;
    testing::MessageBoxScript script;
    std::unique_ptr<TfMain> form;
    int refreshes = 0;
};

TEST_F(ListRefreshTest, TheChosenDiskStaysChosenWhileOthersComeAndGo) {
    auto first = Attach("first.img");
    auto chosen = Attach("chosen.img");
    Open({"/ALL", "/ACCESS=2"});
    ASSERT_GE(IndexOf(chosen->Device()), 0) << Chosen();
    Devices()->setCurrentIndex(IndexOf(chosen->Device()));
    // The node and its file, without the kind and size in brackets: the disk service's
    // text says "[LOOP; 8.00 MB]", the kernel's "[8.00 MB]", and a disk service that other
    // tests start or stop meanwhile changes which one the window asks.
    const auto nodeAndFile = [](const std::string& text) {
        return text.substr(0, text.rfind(" ["));
    };
    const std::string chosenText = nodeAndFile(Chosen());
    EXPECT_NE(chosenText.find(dir.File("chosen.img")), std::string::npos) << chosenText;

    // The user's own options survive a refresh the user asks for.
    form->findChild<QRadioButton*>("rbErase")->click();
    form->findChild<QRadioButton*>("rbManual")->click();
    form->findChild<QSpinBox*>("seCycles")->setValue(3);

    // Disks come and go before and after the chosen one; the refresh follows on its own.
    first.reset();
    auto later = Attach("later.img");
    ASSERT_TRUE(WaitFor([&] { return IndexOf(later->Device()) >= 0; }))
        << "no refresh after a disk was attached";
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(nodeAndFile(Chosen()), chosenText);
    PressRefresh();
    EXPECT_EQ(nodeAndFile(Chosen()), chosenText);
    EXPECT_TRUE(Start()->isEnabled());
    EXPECT_TRUE(form->findChild<QRadioButton*>("rbErase")->isChecked());
    EXPECT_TRUE(form->findChild<QRadioButton*>("rbManual")->isChecked());
    EXPECT_EQ(form->findChild<QSpinBox*>("seCycles")->value(), 3);

    // The chosen disk goes, and another file takes its node: nothing is chosen then, and
    // "Start!" waits for the user's choice.
    const std::string node = chosen->Device();
    chosen.reset();
    testing::CreateFile(dir.File("intruder.img"), kDiskSize, 0, true);
    const bool intruded =
        testing::RunCommand("losetup " + node + " " + dir.File("intruder.img")) == 0;
    struct Detach {
        std::string node;
        bool attached;
        ~Detach() {
            if (attached)
                testing::RunCommand("losetup -d " + node + " >/dev/null 2>&1");
        }
    } detach{node, intruded};
    PressRefresh();
    EXPECT_EQ(Devices()->currentIndex(), -1) << Chosen();
    EXPECT_FALSE(Start()->isEnabled());
    // The disk service may tell of the intruder only a moment later (until then it lists
    // the node with the old file, or not at all): once listed it is still not chosen.
    if (intruded) {
        testing::WaitFor(
            [&] {
                PressRefresh();
                return IndexOf(node) >= 0;
            },
            5000);
        EXPECT_GE(IndexOf(node), 0) << "the intruder is listed on the chosen disk's node";
    }
    PressRefresh();
    EXPECT_EQ(Devices()->currentIndex(), -1) << Chosen();
    EXPECT_FALSE(Start()->isEnabled());

    ASSERT_GE(IndexOf(later->Device()), 0);
    Devices()->setCurrentIndex(IndexOf(later->Device()));
    EXPECT_TRUE(Start()->isEnabled());
    PressRefresh();
    EXPECT_EQ(Devices()->currentIndex(), IndexOf(later->Device()));
    EXPECT_TRUE(script.shown.empty());
}

// udev records a label with a blank twice, "MY_CARD" and "MY\x20CARD": the window's list of
// volumes shows it as the user named it.
TEST_F(ListRefreshTest, AVolumesLabelWithABlankShowsAsItIs) {
    auto card = Attach("card.img");
    ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 12 -n 'MY CARD' " + card->Device() + " >/dev/null"),
              0);
    testing::RefreshUdevRecords({card->Device()});
    Open({"/ALL", "/ACCESS=1"});
    QComboBox* volumes = form->findChild<QComboBox*>("cbDrive");
    const QString shown = QString::fromStdString(card->Device() + " - \"MY CARD\" [FAT12]");
    QStringList texts;
    for (int i = 0; i < volumes->count(); ++i)
        texts << volumes->itemText(i);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
        return text.startsWith(shown);
    })) << texts.join('\n').toStdString();
}

}  // namespace
}  // namespace drovask
