// The holders of a block device, read from a small tree laid out as the kernel's sysfs:
// /sys/dev/block/MAJ:MIN links to the device's folder, whose holders folder (and its
// partitions' ones) link to the devices built on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sys_block.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

namespace fs = std::filesystem;

// Builds the tree in a temporary directory whose path the tests pass to ReadSysBlockHolders as its
// root. The members are initialised in the order they are declared, so dir must stay before root,
// and root before block.
struct FakeSysBlock : ::testing::Test {
    testing::TempDir dir;
    fs::path root = dir.Path();
    fs::path block = root / "devices" / "virtual" / "block";

    void SetUp() override { fs::create_directories(root / "dev" / "block"); }

    // The number (MAJ:MIN) names the link under dev/block that leads to the device's folder; SetUp
    // must have made that directory first. The holders folder starts empty, which is how a free
    // device looks.
    fs::path AddDevice(const std::string& name, const std::string& number) {
        fs::create_directories(block / name / "holders");
        std::ofstream(block / name / "dev") << number << "\n";
        fs::create_symlink(block / name, root / "dev" / "block" / number);
        return block / name;
    }
    void AddMapped(const std::string& name, const std::string& number,
                   const std::string& mappedName) {
        const fs::path folder = AddDevice(name, number);
        fs::create_directories(folder / "dm");
        std::ofstream(folder / "dm" / "name") << mappedName << "\n";
    }
    // The link is relative to the holders folder: from loop3/holders, ../../md127 climbs to block
    // and then enters md127. This fits only devices directly under block.
    static void Hold(const fs::path& held, const std::string& holder) {
        fs::create_symlink("../../" + holder, held / "holders" / holder);
    }
};

TEST_F(FakeSysBlock, HoldersOfTheDiskAndOfItsPartitionsWithTheirMappedNames) {
    const fs::path disk = AddDevice("loop3", "7:3");
    const fs::path partition = disk / "loop3p1";
    fs::create_directories(partition / "holders");
    std::ofstream(partition / "partition") << "1\n";
    fs::create_symlink(partition, root / "dev" / "block" / "259:0");
    AddMapped("dm-1", "253:1", "vg-data");
    AddDevice("md127", "9:127");
    Hold(disk, "md127");
    // A partition's folder lies one level deeper than a disk's, so this link needs a third ".."
    // and cannot come from Hold.
    fs::create_symlink("../../../dm-1", partition / "holders" / "dm-1");

    // Asking for the disk must also give its partition's holder, while asking for the partition
    // below must leave out md127, which holds only the disk.
    const std::vector<TSysBlockHolder> holders = ReadSysBlockHolders("7:3", root.string());
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].name, "dm-1");
    EXPECT_EQ(holders[0].mappedName, "vg-data");
    EXPECT_EQ(holders[1].name, "md127");
    EXPECT_EQ(holders[1].mappedName, "");

    const std::vector<TSysBlockHolder> ofPartition = ReadSysBlockHolders("259:0", root.string());
    ASSERT_EQ(ofPartition.size(), 1u);
    EXPECT_EQ(ofPartition[0].name, "dm-1");
}

TEST_F(FakeSysBlock, NoHoldersForAFreeDeviceOrOneThatIsNotThere) {
    AddDevice("loop4", "7:4");
    // Three ways to an empty list: an empty holders folder, a number with no link, and an empty
    // number.
    EXPECT_TRUE(ReadSysBlockHolders("7:4", root.string()).empty());
    EXPECT_TRUE(ReadSysBlockHolders("7:5", root.string()).empty());
    EXPECT_TRUE(ReadSysBlockHolders("", root.string()).empty());
}

// The disks a mounted file system lives on: through a partition, device-mapper devices
// stacked on each other (LVM on an encrypted partition) and a RAID set over two disks.
TEST_F(FakeSysBlock, BaseDisksFollowTheSlavesDownToTheDisks) {
    const auto partitionOf = [&](const fs::path& disk, const std::string& name,
                                 const std::string& number) {
        fs::create_directories(disk / name / "holders");
        std::ofstream(disk / name / "partition") << "1\n";
        fs::create_symlink(disk / name, root / "dev" / "block" / number);
        return disk / name;
    };
    const auto slave = [](const fs::path& device, const fs::path& under) {
        fs::create_directories(device / "slaves");
        fs::create_symlink(under, device / "slaves" / under.filename());
    };
    const fs::path nvme = AddDevice("nvme0n1", "259:0");
    const fs::path nvmePart = partitionOf(nvme, "nvme0n1p3", "259:3");
    const fs::path crypt = AddDevice("dm-0", "253:0");
    const fs::path lvm = AddDevice("dm-1", "253:1");
    slave(crypt, nvmePart);
    slave(lvm, crypt);
    const fs::path sdb = AddDevice("sdb", "8:16");
    const fs::path sdc = AddDevice("sdc", "8:32");
    const fs::path raid = AddDevice("md127", "9:127");
    slave(raid, partitionOf(sdb, "sdb1", "8:17"));
    slave(raid, partitionOf(sdc, "sdc1", "8:33"));
    AddDevice("vda", "254:0");

    struct Case {
        const char* number;
        std::vector<std::string> disks;
    } const cases[] = {
        {"253:1", {"nvme0n1"}},     // LVM on an encrypted partition
        {"259:3", {"nvme0n1"}},     // the partition itself
        {"9:127", {"sdb", "sdc"}},  // RAID over two disks
        {"254:0", {"vda"}},         // a file system on the whole disk
        {"7:9", {}},                // no such device
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadSysBlockBaseDisks(c.number, root.string()), c.disks) << c.number;
}

}  // namespace
}  // namespace drovask
