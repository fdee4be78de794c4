#include "discovery/device_lists.h"

#include <gtest/gtest.h>

#include "text/format_settings.h"

namespace drovask {
namespace {

constexpr int64_t kMB = 1048576;

// Sources whose records a test sets and changes between refreshes.
struct FakeSources {
    std::vector<TVolumeRecord> volumes;
    std::optional<std::vector<TDiskRecord>> serviceDisks;
    std::vector<TProbedDisk> probedDisks;
    int serviceCalls = 0;
    int probeCalls = 0;

    TDeviceSources Sources() {
        return {[this] { return volumes; },
                [this] {
                    ++serviceCalls;
                    return serviceDisks;
                },
                [this] {
                    ++probeCalls;
                    return probedDisks;
                },
                {},
                {}};  // no system mounts or disks: a test sets them where it needs them
    }
};

std::vector<std::string> Devices(const TChoiceList& list) {
    std::vector<std::string> devices;
    for (const auto& item : list.Items())
        devices.push_back(item.device);
    return devices;
}

class DeviceListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
        m_fake.volumes = {
            {"/dev/sdb1", "/media/STICK", true, true, "STICK", "FAT32"},
            {"/dev/sda1", "/", false, true, "", "ext4"},
            {"/dev/sdd1", "", false, true, "", "NTFS"},  // on a USB hard disk
        };
        m_fake.serviceDisks = std::vector<TDiskRecord>{
            {"/dev/sdb", "SanDisk Cruzer", "USB", 3819 * kMB, TDiskKind::Removable},
            {"/dev/sda", "Samsung SSD", "ATA", 500000 * kMB, TDiskKind::Fixed},
            {"/dev/sdd", "WD Elements", "USB", 1000000 * kMB, TDiskKind::External},
            {"/dev/sdc", "Card Reader", "USB", std::nullopt, TDiskKind::Removable},
        };
        m_fake.probedDisks = {{"/dev/sdb", 3819 * kMB, TMediaType::RemovableMedia},
                              {"/dev/sda", 500000 * kMB, TMediaType::FixedMedia}};
    }
    void TearDown() override { SetFormatSettings(m_saved); }

    FakeSources m_fake;
    TFormatSettings m_saved;
};

TEST_F(DeviceListsTest, WithoutAllNoFixedDiskAndNoVolumeOfAFixedDisk) {
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(false, false);
    EXPECT_EQ(Devices(lists.Drives()), (std::vector<std::string>{"/dev/sdb1"}));
    // The external disk is listed, its volume (not on removable media) is not.
    EXPECT_EQ(Devices(lists.Devices()),
              (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
    EXPECT_EQ(lists.Devices().Items()[1].text, "/dev/sdc - \"Card Reader\" [USB; <NO MEDIA>]");
    EXPECT_EQ(m_fake.probeCalls, 0);
}

TEST_F(DeviceListsTest, WithAllEverything) {
    TDeviceLists lists(m_fake.Sources());
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(true, false);
    EXPECT_EQ(Devices(lists.Drives()),
              (std::vector<std::string>{"/dev/sda1", "/dev/sdd1", "/dev/sdb1"}));
    EXPECT_EQ(lists.Drives().Items()[0].text, "/ - <NO LABEL> [ext4]");
    EXPECT_EQ(Devices(lists.Devices()),
              (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}));
}

TEST_F(DeviceListsTest, NoServiceSwitchProbesWithoutCaptionOrInterface) {
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(false, true);
    EXPECT_EQ(m_fake.serviceCalls, 0);
    ASSERT_EQ(lists.Devices().Count(), 1);
    EXPECT_EQ(lists.Devices().Items()[0].text, "/dev/sdb - [3,819.00 MB]");
    lists.Refresh(true, true);
    EXPECT_EQ(Devices(lists.Devices()), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
}

TEST_F(DeviceListsTest, UnreachableServiceFallsBackToProbing) {
    m_fake.serviceDisks.reset();
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    EXPECT_EQ(m_fake.serviceCalls, 1);
    EXPECT_EQ(m_fake.probeCalls, 1);
    EXPECT_EQ(Devices(lists.Devices()), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
}

TEST_F(DeviceListsTest, ServiceWithoutDisksLeavesTheListEmpty) {
    m_fake.serviceDisks = std::vector<TDiskRecord>{};
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    EXPECT_EQ(m_fake.probeCalls, 0);
    EXPECT_TRUE(lists.Devices().Empty());
    EXPECT_EQ(lists.Devices().Selected(), TChoiceList::kNone);
}

TEST_F(DeviceListsTest, RefreshKeepsTheItemNotTheIndex) {
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().Selected(), 0);  // nothing selected yet: the first item
    lists.Devices().Select(2);
    ASSERT_EQ(lists.Devices().SelectedItem()->device, "/dev/sdc");

    // A new disk sorting before it moves the items; the selection stays on /dev/sdc.
    m_fake.serviceDisks->push_back({"/dev/sda9", "", "USB", kMB, TDiskKind::Removable});
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().Selected(), 3);
    EXPECT_EQ(lists.Devices().SelectedItem()->device, "/dev/sdc");

    // The chosen disk went: nothing is selected, also at the next refresh, until the
    // user chooses.
    m_fake.serviceDisks->resize(1);
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().Selected(), TChoiceList::kNone);
    EXPECT_TRUE(lists.Devices().AwaitingChoice());
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().Selected(), TChoiceList::kNone);
    lists.Devices().Select(0);
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().SelectedItem()->device, "/dev/sdb");
}

// Nothing chosen yet: the first entry is chosen for the user, but never the root file
// system, the volume holding /home or a disk holding either.
TEST_F(DeviceListsTest, TheSystemsOwnVolumesAreNeverChosenForTheUser) {
    m_fake.volumes = {
        {"/dev/sda1", "/", false, true, "", "ext4"},
        {"/dev/sda2", "/home", false, true, "", "ext4"},
        {"/dev/sdb1", "/media/STICK", true, true, "STICK", "FAT32"},
        {"/dev/sdd1", "", false, true, "", "NTFS"},
    };
    m_fake.volumes[0].disk = m_fake.volumes[1].disk = "/dev/sda";
    TDeviceSources sources = m_fake.Sources();
    sources.systemMounts = [] { return std::vector<std::string>{"/", "/home"}; };

    struct Case {
        const char* name;
        TAccessType access;
        std::vector<std::string> kept;  // the first volumes of the fake
        const char* selected;           // device, or "" for nothing
    } const cases[] = {
        {"temporary file: the stick", TAccessType::TempFile, {}, "/dev/sdb1"},
        {"logical drive: the first other one in text order", TAccessType::Logical, {}, "/dev/sdd1"},
        {"only the system's own mounted", TAccessType::TempFile, {"/dev/sda1", "/dev/sda2"}, ""},
    };
    for (const auto& c : cases) {
        FakeSources only = m_fake;
        if (!c.kept.empty())
            only.volumes.resize(c.kept.size());
        TDeviceSources caseSources = only.Sources();
        caseSources.systemMounts = sources.systemMounts;
        TDeviceLists lists(caseSources);
        lists.SetAccess(c.access);
        lists.Refresh(true, false);
        const TChoiceItem* item = lists.Drives().SelectedItem();
        EXPECT_EQ(item ? item->device : std::string(), c.selected) << c.name;
        EXPECT_FALSE(lists.Drives().Empty()) << c.name;
    }
    // The disk that holds / is not chosen for the user either: the first other one is.
    TDeviceLists lists(sources);
    lists.Refresh(true, false);
    ASSERT_NE(lists.Devices().SelectedItem(), nullptr);
    EXPECT_EQ(lists.Devices().SelectedItem()->device, "/dev/sdb");
}

// The root file system on a device-mapper volume (LVM, encryption): no volume on the
// disk itself is mounted, but the disk holds the running system all the same.
TEST_F(DeviceListsTest, ADiskTheSystemLivesOnIsNeverChosenForTheUser) {
    m_fake.volumes = {{"/dev/dm-0", "/", false, true, "", "ext4"}};
    m_fake.volumes[0].disk = "/dev/dm-0";
    struct Case {
        const char* name;
        std::vector<std::string> systemDisks;
        std::size_t disks;     // the first disks of the fake
        const char* selected;  // "" for nothing
    } const cases[] = {
        {"the next disk", {"/dev/sda"}, 4, "/dev/sdb"},
        {"RAID over the first two", {"/dev/sda", "/dev/sdb"}, 4, "/dev/sdc"},
        {"only the system's disk", {"/dev/sda"}, 2, "/dev/sdb"},
        {"nothing else", {"/dev/sda", "/dev/sdb"}, 2, ""},
    };
    for (const Case& c : cases) {
        FakeSources only = m_fake;
        only.serviceDisks->resize(c.disks);
        TDeviceSources sources = only.Sources();
        sources.systemMounts = [] { return std::vector<std::string>{"/"}; };
        sources.systemDisks = [&c] { return c.systemDisks; };
        TDeviceLists lists(sources);
        lists.Refresh(true, false);
        const TChoiceItem* item = lists.Devices().SelectedItem();
        EXPECT_EQ(item ? item->device : std::string(), c.selected) << c.name;
        EXPECT_EQ(lists.Devices().Items().front().device, "/dev/sda") << c.name;
    }
}

// A disk that goes away for a replug and comes back (on another node, by its serial) is
// chosen again; once the user has chosen another one meanwhile, that choice holds.
TEST_F(DeviceListsTest, AReplugggedDiskIsChosenAgainWhenItComesBack) {
    m_fake.serviceDisks = std::vector<TDiskRecord>{
        {"/dev/sdb", "Stick", "USB", kMB, TDiskKind::Removable, "41", "serial:AA"},
        {"/dev/sdc", "Card", "USB", kMB, TDiskKind::Removable, "42", "serial:BB"},
    };
    const auto chosen = [](const TDeviceLists& lists) {
        const TChoiceItem* item = lists.Devices().SelectedItem();
        return item ? item->device : std::string();
    };
    for (const bool userChoosesMeanwhile : {false, true}) {
        SCOPED_TRACE(userChoosesMeanwhile ? "the user chose meanwhile" : "nothing chosen");
        FakeSources fake = m_fake;
        TDeviceLists lists(fake.Sources());
        lists.Refresh(true, false);
        lists.Devices().Select(1);
        ASSERT_EQ(chosen(lists), "/dev/sdc");
        fake.serviceDisks->pop_back();  // unplugged
        lists.Refresh(true, false);
        EXPECT_EQ(chosen(lists), "");
        lists.Refresh(true, false);  // still away: a refresh between
        EXPECT_EQ(chosen(lists), "");
        if (userChoosesMeanwhile)
            lists.Devices().Select(0);
        fake.serviceDisks->push_back(
            {"/dev/sdd", "Card", "USB", kMB, TDiskKind::Removable, "43", "serial:BB"});
        lists.Refresh(true, false);
        EXPECT_EQ(chosen(lists), userChoosesMeanwhile ? "/dev/sdb" : "/dev/sdd");
    }
}

TEST_F(DeviceListsTest, TemporaryFileOffersOnlyMountedWritableVolumes) {
    m_fake.volumes.push_back({"/dev/sde1", "/media/LOCKED", true, true, "LOCKED", "ext4"});
    m_fake.volumes.back().readOnly = true;
    m_fake.volumes.push_back({"/dev/sde2", "", true, true, "", "ext4"});
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    EXPECT_EQ(Devices(lists.Drives()), (std::vector<std::string>{"/dev/sda1", "/dev/sdb1"}));
    lists.SetAccess(TAccessType::Logical);
    EXPECT_EQ(Devices(lists.Drives()),
              (std::vector<std::string>{"/dev/sda1", "/dev/sdd1", "/dev/sde2", "/dev/sde1",
                                        "/dev/sdb1"}));
    EXPECT_EQ(lists.AllVolumes().size(), 5u);
}

TEST_F(DeviceListsTest, SameNodeWithAnotherMediumIsAnotherEntry) {
    m_fake.serviceDisks = std::vector<TDiskRecord>{
        {"/dev/sdb", "Stick", "USB", kMB, TDiskKind::Removable, "41", "serial:AA"},
        {"/dev/sdc", "Stick", "USB", kMB, TDiskKind::Removable, "42", "serial:BB"},
    };
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    lists.Devices().Select(0);

    // Replugged: the same drive (its serial) came back as /dev/sdd.
    (*m_fake.serviceDisks)[0] = {"/dev/sdd",           "Stick", "USB",      kMB,
                                 TDiskKind::Removable, "43",    "serial:AA"};
    lists.Refresh(true, false);
    ASSERT_NE(lists.Devices().SelectedItem(), nullptr);
    EXPECT_EQ(lists.Devices().SelectedItem()->device, "/dev/sdd");

    // Another drive on the very node that was chosen: not the chosen one.
    (*m_fake.serviceDisks)[0] = {"/dev/sdd",           "Other", "USB",      kMB,
                                 TDiskKind::Removable, "44",    "serial:CC"};
    lists.Refresh(true, false);
    EXPECT_EQ(lists.Devices().SelectedItem(), nullptr);
}

TEST_F(DeviceListsTest, ImageFileEntry) {
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(false, false);
    const int index = lists.AddImageFile("/tmp/card.img", 64 * kMB);
    EXPECT_EQ(lists.Devices().Items()[static_cast<std::size_t>(index)].text,
              "/tmp/card.img - [FILE; 64.00 MB]");
    EXPECT_EQ(lists.Devices().Items()[static_cast<std::size_t>(index)].device, "/tmp/card.img");
}

// A hot-plug refresh during a run on an image file must not take the file out of the list
// (and so leave no target chosen); naming it again gives the same entry, not a second one.
TEST_F(DeviceListsTest, ImageFileEntryStaysChosenOverRefreshes) {
    TDeviceLists lists(m_fake.Sources());
    lists.Refresh(true, false);
    const int count = lists.Devices().Count();
    lists.Devices().Select(lists.AddImageFile("/tmp/card.img", 64 * kMB));
    for (int refresh = 0; refresh < 2; ++refresh) {
        lists.Refresh(true, false);
        ASSERT_NE(lists.Devices().SelectedItem(), nullptr) << "refresh " << refresh;
        EXPECT_EQ(lists.Devices().SelectedItem()->device, "/tmp/card.img");
    }
    const int again = lists.AddImageFile("/tmp/card.img", 64 * kMB);
    EXPECT_EQ(lists.Devices().Count(), count + 1);
    EXPECT_EQ(lists.Devices().Items()[static_cast<std::size_t>(again)].device, "/tmp/card.img");
}

}  // namespace
}  // namespace drovask
