#include "discovery/sysfs_scanner.h"

#include <gtest/gtest.h>

#include <map>

#include "discovery/device_lists.h"
#include "engine/format_settings.h"

namespace drovask {
namespace {

const std::string kFakeSys = DROVASK_TEST_DATA_DIR "/sysfs";

const TSysBlockDisk* FindDisk(const std::vector<TSysBlockDisk>& disks, const std::string& name) {
    for (const auto& disk : disks) {
        if (disk.name == name)
            return &disk;
    }
    return nullptr;
}

TEST(SysfsScannerTest, ReadsDisksPartitionsSizesAndRemovableFlags) {
    const auto disks = ScanSysBlock(kFakeSys, "/dev");
    std::vector<std::string> names;
    for (const auto& disk : disks)
        names.push_back(disk.name);
    // loop0 is an unattached slot: no size and not removable.
    EXPECT_EQ(names, (std::vector<std::string>{"loop1", "sda", "sdb", "sdc", "sdd"}));

    const TSysBlockDisk* stick = FindDisk(disks, "sdb");
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->device, "/dev/sdb");
    EXPECT_EQ(stick->number, "8:16");
    EXPECT_TRUE(stick->removable);
    EXPECT_EQ(stick->size, 7821312LL * 512);
    ASSERT_EQ(stick->partitions.size(), 1u);  // the queue folder is no partition
    EXPECT_EQ(stick->partitions[0].device, "/dev/sdb1");
    EXPECT_EQ(stick->partitions[0].number, "8:17");

    const TSysBlockDisk* reader = FindDisk(disks, "sdc");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->removable);
    EXPECT_EQ(reader->size, 0);

    const TSysBlockDisk* usbDisk = FindDisk(disks, "sdd");
    ASSERT_NE(usbDisk, nullptr);
    EXPECT_FALSE(usbDisk->removable);
    EXPECT_EQ(FindDisk(disks, "sda")->partitions.size(), 3u);
}

TEST(SysfsScannerTest, MissingRootGivesNoDisks) {
    EXPECT_TRUE(ScanSysBlock(kFakeSys + "/nonexistent", "/dev").empty());
}

TEST(SysfsScannerTest, VolumeContentsFromUdevRecords) {
    const TVolumeContents fat = VolumeContentsFromUdevRecord(
        "S:disk/by-label/MY\\x20STICK\n"
        "E:ID_FS_LABEL=MY_STICK\nE:ID_FS_LABEL_ENC=MY\\x20STICK\n"
        "E:ID_FS_VERSION=FAT32\nE:ID_FS_TYPE=vfat\nE:ID_FS_USAGE=filesystem\n");
    EXPECT_TRUE(fat.readable);
    EXPECT_EQ(fat.fileSystem, "FAT32");
    EXPECT_EQ(fat.label, "MY STICK");

    const TVolumeContents ext =
        VolumeContentsFromUdevRecord("E:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=root\n");
    EXPECT_TRUE(ext.readable);
    EXPECT_EQ(ext.fileSystem, "ext4");
    EXPECT_EQ(ext.label, "root");

    const TVolumeContents blank = VolumeContentsFromUdevRecord("E:ID_PART_TABLE_TYPE=dos\n");
    EXPECT_FALSE(blank.readable);
    EXPECT_FALSE(VolumeContentsFromUdevRecord("").readable);
}

// udev's database outlives the media it describes: a loop device reattached to another
// file keeps its node. A record counts only for the medium it was written for.
TEST(SysfsScannerTest, UdevRecordCountsOnlyForItsMedium) {
    struct Case {
        const char* name;
        const char* record;
        const char* diskseq;
        bool current;
    } const cases[] = {
        {"same sequence number", "S:disk/by-diskseq/210\nE:ID_FS_TYPE=vfat\n", "210", true},
        {"unformatted, same number", "S:disk/by-diskseq/210\n", "210", true},
        {"a partition's link", "S:disk/by-diskseq/7-part2\nE:ID_FS_TYPE=ext4\n", "7", true},
        {"DISKSEQ property", "E:DISKSEQ=12\nE:ID_FS_TYPE=ext4\n", "12", true},
        {"an older medium", "S:disk/by-diskseq/209\nE:ID_FS_TYPE=vfat\n", "210", false},
        {"no number recorded", "E:ID_FS_TYPE=ext4\nE:ID_PART_ENTRY_DISK=7:3\n", "5", false},
        {"no record", "", "5", false},
        {"kernel without numbers, file system named", "E:ID_FS_TYPE=ext4\n", "", true},
        {"kernel without numbers, nothing named", "E:ID_PART_TABLE_TYPE=dos\n", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UdevRecordIsCurrent(c.record, c.diskseq), c.current) << c.name;
}

// The lists built from the fake tree, as /NOWMI (or a missing disk service) gives them.
class FakeTreeListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override { SetFormatSettings(m_saved); }

    static TDeviceLists MakeLists() {
        TDeviceSources sources;
        sources.volumes = [] {
            std::map<std::string, TVolumeContents> contents = {
                {"/dev/sdb1", {true, "FAT32", "STICK"}}, {"/dev/sda1", {true, "FAT32", ""}},
                {"/dev/sda2", {true, "ext4", "root"}},   {"/dev/sdd1", {true, "NTFS", "Backup"}},
                {"/dev/loop1", {true, "", ""}},
            };
            auto examine = ExamineEach([contents](const TVolumeQuery& volume) {
                const auto found = contents.find(volume.device);
                return found == contents.end() ? TVolumeContents{} : found->second;
            });
            auto mounts = [](const std::string& number) {
                return number == "8:17" ? TMountFacts{"/media/user/STICK", false} : TMountFacts{};
            };
            return VolumesFromSysfs(ScanSysBlock(kFakeSys, "/dev"), examine, mounts);
        };
        sources.serviceDisks = [] { return std::nullopt; };
        sources.probedDisks = [] { return ProbedDisksFromSysfs(ScanSysBlock(kFakeSys, "/dev")); };
        return TDeviceLists(sources);
    }

    static std::vector<std::string> Texts(const TChoiceList& list) {
        std::vector<std::string> texts;
        for (const auto& item : list.Items())
            texts.push_back(item.text);
        return texts;
    }

    TFormatSettings m_saved;
};

TEST_F(FakeTreeListsTest, WithoutAllOnlyRemovableMedia) {
    TDeviceLists lists = MakeLists();
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(false, true);
    EXPECT_EQ(Texts(lists.Drives()),
              (std::vector<std::string>{
                  "/dev/sdc - <NOT FORMATTED OR NO MEDIA>",
                  "/media/user/STICK/ - \"STICK\" [FAT32] 3,818.00 MB on /dev/sdb",
              }));
    // The card reader without a card is listed: it opens, it just has no medium.
    EXPECT_EQ(Texts(lists.Devices()), (std::vector<std::string>{
                                          "/dev/sdb - [3,819.00 MB]",
                                          "/dev/sdc - <NO MEDIA>",
                                      }));
}

TEST_F(FakeTreeListsTest, WithAllFixedDisksAndLoopDevicesToo) {
    TDeviceLists lists = MakeLists();
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(true, true);
    EXPECT_EQ(Texts(lists.Drives()),
              (std::vector<std::string>{
                  "/dev/loop1 - <NO LABEL> <NOT FORMATTED> 100.00 MB",
                  "/dev/sda1 - <NO LABEL> [FAT32] 512.00 MB on /dev/sda",
                  "/dev/sda2 - \"root\" [ext4] 195,312.50 MB on /dev/sda",
                  "/dev/sdc - <NOT FORMATTED OR NO MEDIA>",
                  "/dev/sdd1 - \"Backup\" [NTFS] 953,868.00 MB on /dev/sdd",
                  "/media/user/STICK/ - \"STICK\" [FAT32] 3,818.00 MB on /dev/sdb",
              }));
    EXPECT_EQ(Texts(lists.Devices()), (std::vector<std::string>{
                                          "/dev/loop1 - [100.00 MB]",
                                          "/dev/sda - [244,198.34 MB]",
                                          "/dev/sdb - [3,819.00 MB]",
                                          "/dev/sdc - <NO MEDIA>",
                                          "/dev/sdd - [953,869.71 MB]",
                                      }));
    const TChoiceItem& stick = lists.Drives().Items().back();
    EXPECT_EQ(stick.device, "/dev/sdb1");
    EXPECT_EQ(stick.mountPoint, "/media/user/STICK");
}

}  // namespace
}  // namespace drovask
