#include "discovery/sysfs_scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "discovery/device_lists.h"
#include "tests/support/temp_dir.h"
#include "text/format_settings.h"

namespace drovask {
namespace {

// DROVASK_TEST_DATA_DIR must expand to a string literal, since it is joined to "/sysfs" by literal
// concatenation.
const std::string kFakeSys = DROVASK_TEST_DATA_DIR "/sysfs";

// Returns a pointer into the vector passed in, so it holds only while that vector lives unchanged.
// An unknown name gives nullptr, which callers assert against so that a lost disk fails the test
// instead of crashing it.
const TSysBlockDisk* FindDisk(const std::vector<TSysBlockDisk>& disks, const std::string& name) {
    for (const auto& disk : disks) {
        if (disk.name == name)
            return &disk;
    }
    return nullptr;
}

// The records of a fake tree's devices, by number; the system's records belong to other
// devices that happen to have the same numbers.
TUdevRecords RecordsOf(std::map<std::string, TUdevRecord> records) {
    return [records = std::move(records)](const std::string& number) {
        const auto found = records.find(number);
        return found == records.end() ? TUdevRecord{} : found->second;
    };
}

TUdevRecord Record(std::map<std::string, std::string> properties,
                   std::vector<std::string> links = {}) {
    TUdevRecord record;
    record.found = true;
    record.properties = std::move(properties);
    record.links = std::move(links);
    record.written = std::filesystem::file_time_type::clock::now();
    return record;
}

const TUdevRecords kNoRecords = RecordsOf({});

TEST(SysfsScannerTest, ReadsDisksPartitionsSizesAndRemovableFlags) {
    const auto disks = ScanSysBlock(kFakeSys, "/dev", kNoRecords);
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
    EXPECT_TRUE(ScanSysBlock(kFakeSys + "/nonexistent", "/dev", kNoRecords).empty());
}

TEST(SysfsScannerTest, VolumeContentsFromUdevRecords) {
    const TVolumeContents fat =
        VolumeContentsFromUdevRecord(Record({{"ID_FS_LABEL", "MY_STICK"},
                                             {"ID_FS_LABEL_ENC", "MY\\x20STICK"},
                                             {"ID_FS_VERSION", "FAT32"},
                                             {"ID_FS_TYPE", "vfat"},
                                             {"ID_FS_USAGE", "filesystem"}},
                                            {"/dev/disk/by-label/MY\\x20STICK"}));
    EXPECT_TRUE(fat.readable);
    EXPECT_EQ(fat.fileSystem, "FAT32");
    EXPECT_EQ(fat.label, "MY STICK");

    const TVolumeContents ext =
        VolumeContentsFromUdevRecord(Record({{"ID_FS_TYPE", "ext4"}, {"ID_FS_LABEL", "root"}}));
    EXPECT_TRUE(ext.readable);
    EXPECT_EQ(ext.fileSystem, "ext4");
    EXPECT_EQ(ext.label, "root");

    EXPECT_FALSE(VolumeContentsFromUdevRecord(Record({{"ID_PART_TABLE_TYPE", "dos"}})).readable);
    EXPECT_FALSE(VolumeContentsFromUdevRecord(TUdevRecord{}).readable);
}

// The examiner takes a volume's contents from a record written for its medium after the
// last write through its node, and probes the device for the others.
TEST(SysfsScannerTest, TheExaminerTellsACurrentRecordsLabelAsTheVolumeHoldsIt) {
    testing::TempDir dir;
    const TUdevRecords records = RecordsOf({
        {"8:17", Record({{"ID_FS_TYPE", "ext4"},
                         {"ID_FS_LABEL", "MY_STICK"},
                         {"ID_FS_LABEL_ENC", "MY\\x20STICK"}},
                        {"/dev/disk/by-diskseq/7"})},
        {"8:33",
         Record({{"ID_FS_TYPE", "ext4"}, {"ID_FS_LABEL", "OLD"}}, {"/dev/disk/by-diskseq/8"})},
        {"8:49",
         Record({{"ID_FS_TYPE", "ext4"}, {"ID_FS_LABEL", "OLD"}}, {"/dev/disk/by-diskseq/10"})},
    });
    // A node written after udev's record (mkfs behind its back), here a blank file on which
    // the probe finds no file system.
    std::ofstream(dir.File("sdd")) << std::string(65536, '\0');
    std::filesystem::last_write_time(
        dir.File("sdd"), std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
    const std::vector<TVolumeContents> contents = SystemVolumeExaminer(10000, records)({
        {dir.File("sdb"), "8:17", "7", ""},  // no node to examine: not written
        {dir.File("sdc"), "8:33", "9", ""},  // another medium than the record's, and no node
        {dir.File("sdd"), "8:49", "10", ""},
    });
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_TRUE(contents[0].readable);
    EXPECT_EQ(contents[0].fileSystem, "ext4");
    EXPECT_EQ(contents[0].label, "MY STICK");
    EXPECT_FALSE(contents[1].readable);
    EXPECT_EQ(contents[1].label, "");
    EXPECT_TRUE(contents[2].readable);
    EXPECT_EQ(contents[2].fileSystem, "");
    EXPECT_EQ(contents[2].label, "");
}

// A disk of a fake sysfs tree as the kernel lays it out: its folder under devices/ on the
// path of its bus, reached through block/NAME and dev/block/NUMBER.
struct FakeDisk {
    const char* name;
    // Major and minor number. It is both the content of the dev file and the name of the link
    // under dev/block, so it must be unique within a tree.
    const char* number;
    const char* busPath;  // the folders between devices/ and block/
    const char* vendor;   // device/vendor; nullptr: no such file
    // As with the vendor, nullptr leaves the file out.
    const char* model;
    const char* backingFile;  // loop/backing_file; nullptr: none
};

// Makes the parent folders first, because ofstream does not create them. The value gets a trailing
// newline as in real sysfs, so the scanner has to strip it. The temporary stream closes at the end
// of the statement, which puts the content on disk before a scan reads it.
void WriteAttribute(const std::filesystem::path& file, const std::string& value) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
}

// Writes the real folder first and then links to it from both places. The links throw if they
// exist already, so two disks of one tree may share neither name nor number.
void AddFakeDisk(const std::string& sysRoot, const FakeDisk& disk) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(sysRoot) / "devices" / disk.busPath / "block" / disk.name;
    WriteAttribute(folder / "dev", disk.number);
    // 2048 units of 512 bytes are 1 MiB. The size must not be zero, or these non-removable disks
    // would look like unattached slots and be left out.
    WriteAttribute(folder / "size", "2048");
    // None of the fake disks is removable, so whether one counts as external has to follow from
    // its bus.
    WriteAttribute(folder / "removable", "0");
    if (disk.vendor)
        WriteAttribute(folder / "device" / "vendor", disk.vendor);
    if (disk.model)
        WriteAttribute(folder / "device" / "model", disk.model);
    if (disk.backingFile)
        WriteAttribute(folder / "loop" / "backing_file", disk.backingFile);
    // Creating a symlink does not create its parent folder. The call does nothing when the folder
    // is there from an earlier disk.
    fs::create_directories(fs::path(sysRoot) / "block");
    fs::create_directories(fs::path(sysRoot) / "dev" / "block");
    // The link stores the target path as it stands. A relative sysRoot would be resolved from the
    // link's own folder and lead nowhere, so it has to be absolute.
    fs::create_directory_symlink(folder, fs::path(sysRoot) / "block" / disk.name);
    fs::create_directory_symlink(folder, fs::path(sysRoot) / "dev" / "block" / disk.number);
}

// The vendor and the connection of each kind of disk, as a whole scan and as the scan of
// the one disk that /START names find them.
TEST(SysfsScannerTest, VendorAndBusOfEachKindOfDisk) {
    struct Case {
        FakeDisk disk;
        const char* vendor;
        const char* bus;
    } const cases[] = {
        {{"sde", "8:64", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0",
          "SanDisk ", "Cruzer Blade", nullptr},
         "SanDisk",
         "USB"},
        {{"sdf", "8:80", "pci0000:00/0000:00:1e.0/fw0/fw0.0/host7/target7:0:0/7:0:0:0", "WD",
          "WD My Book", nullptr},
         "WD",
         "IEEE1394"},
        {{"sdg", "8:96", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "ATA",
          "Samsung SSD 860", nullptr},
         "ATA",
         ""},
        {{"mmcblk0", "179:0", "platform/mmc0/mmc_host/mmc0/mmc0:aaaa", nullptr, nullptr, nullptr},
         "",
         "SDIO"},
        // virtio gives its vendor as a bus number, which names nobody.
        {{"vda", "254:0", "pci0000:00/0000:00:04.0/virtio1", "0x1af4", nullptr, nullptr}, "", ""},
        {{"loop4", "7:4", "virtual", nullptr, nullptr, "/srv/stick.img"}, "", "LOOP"},
        // A backing file's name is taken as it stands, a blank at its end too; a vendor
        // is padded by the kernel, with blanks of any kind.
        {{"loop5", "7:5", "virtual", nullptr, nullptr, "/srv/disk one.img "}, "", "LOOP"},
        {{"sdh", "8:112", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host8/target8:0:0/8:0:0:0",
          "\tKingston\t ", "DataTraveler", nullptr},
         "Kingston",
         "USB"},
    };
    testing::TempDir dir;
    const std::string sysRoot = dir.Path();
    for (const Case& c : cases)
        AddFakeDisk(sysRoot, c.disk);
    const std::vector<TSysBlockDisk> all = ScanSysBlock(sysRoot, "/dev", kNoRecords);
    const std::vector<TProbedDisk> probed = ProbedDisksFromSysfs(all);
    ASSERT_EQ(probed.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk.name);
        const TSysBlockDisk* scanned = FindDisk(all, c.disk.name);
        ASSERT_NE(scanned, nullptr);
        EXPECT_EQ(scanned->vendor, c.vendor);
        EXPECT_EQ(scanned->bus, c.bus);
        if (c.disk.backingFile) {
            EXPECT_EQ(scanned->caption, c.disk.backingFile);
        }
        EXPECT_EQ(scanned->external,
                  c.bus == std::string("USB") || c.bus == std::string("IEEE1394"));
        const auto record = std::find_if(probed.begin(), probed.end(), [&](const TProbedDisk& d) {
            return d.device == scanned->device;
        });
        ASSERT_NE(record, probed.end());
        EXPECT_EQ(record->vendor, c.vendor);
        EXPECT_EQ(record->bus, c.bus);
        const std::vector<TSysBlockDisk> alone =
            ScanDiskHolding(c.disk.number, sysRoot, "/dev", kNoRecords);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0].vendor, c.vendor);
        EXPECT_EQ(alone[0].bus, c.bus);
    }
}

// A disk without a serial of its own in sysfs gets the one udev recorded for its medium,
// not one recorded for the medium that was in the drive before.
TEST(SysfsScannerTest, ADisksSerialComesFromTheRecordOfItsMedium) {
    testing::TempDir dir;
    const std::string sysRoot = dir.Path();
    const char* usb = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
    AddFakeDisk(sysRoot, {"sde", "8:64", usb, "SanDisk", "Cruzer", nullptr});
    AddFakeDisk(sysRoot, {"sdf", "8:80", usb, "SanDisk", "Cruzer", nullptr});
    WriteAttribute(std::filesystem::path(sysRoot) / "block" / "sde" / "diskseq", "31");
    WriteAttribute(std::filesystem::path(sysRoot) / "block" / "sdf" / "diskseq", "32");
    const TUdevRecords records = RecordsOf({
        {"8:64", Record({{"ID_SERIAL", "SanDisk_Cruzer_4C53"}}, {"/dev/disk/by-diskseq/31"})},
        {"8:80", Record({{"ID_SERIAL", "SanDisk_Cruzer_0001"}}, {"/dev/disk/by-diskseq/30"})},
    });
    const std::vector<TSysBlockDisk> disks = ScanSysBlock(sysRoot, "/dev", records);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(FindDisk(disks, "sde")->serial, "SanDisk_Cruzer_4C53");
    EXPECT_EQ(FindDisk(disks, "sdf")->serial, "");
    const std::vector<TSysBlockDisk> alone = ScanDiskHolding("8:64", sysRoot, "/dev", records);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].serial, "SanDisk_Cruzer_4C53");
}

// The lists built from the fake tree, as /NOWMI (or a missing disk service) gives them.
class FakeTreeListsTest : public ::testing::Test {
  protected:
    // The format settings are shared by the whole process. They are saved here and put back in
    // TearDown, so tests that run later see what was there before. Expected texts such as
    // "195,312.50 MB" depend on the separators set here.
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
            return VolumesFromSysfs(ScanSysBlock(kFakeSys, "/dev", kNoRecords), examine, mounts);
        };
        sources.serviceDisks = [] { return std::nullopt; };
        sources.probedDisks = [] {
            return ProbedDisksFromSysfs(ScanSysBlock(kFakeSys, "/dev", kNoRecords));
        };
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
    // The first argument is the "all" choice. With false, sda, sdd and loop1 drop out; sdd is a
    // USB disk but does not report itself as removable.
    lists.Refresh(false, true);
    // A mounted volume is shown by its mount point with a slash added, an unmounted one by its
    // device path. The partition has 3,818 MB, the whole stick below 3,819.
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
    // The stick is last because its text starts with /media, which sorts after /dev. Its device is
    // the partition, not the disk named in the text, and its mount point lacks the slash that the
    // text adds.
    const TChoiceItem& stick = lists.Drives().Items().back();
    EXPECT_EQ(stick.device, "/dev/sdb1");
    EXPECT_EQ(stick.mountPoint, "/media/user/STICK");
}

}  // namespace
}  // namespace drovask
