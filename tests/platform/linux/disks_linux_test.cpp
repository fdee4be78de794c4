// Disk, volume and mount queries on loop devices and the file systems made on them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/disks.h"
#include "platform/target_facts.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::CreateFile;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::RunCommand;
using testing::TempDir;

constexpr int64_t kMiB = 1 << 20;

// Mount entries carry resolved paths, so symbolic links in the given path are resolved before
// comparing. weakly_canonical also accepts a path that no longer exists.
bool IsMountPoint(const std::string& path) {
    const std::string canonical = std::filesystem::weakly_canonical(path).string();
    for (const MountEntry& mount : ReadMounts())
        if (mount.mountPoint == canonical)
            return true;
    return false;
}

// Each line of /proc/filesystems has a tab before the type's name. Matching the tab as well keeps
// "fat" from being found in "vfat". A driver in a module that is not loaded is not listed, so it
// counts as not mountable.
bool KernelMounts(const std::string& fsType) {
    std::ifstream list("/proc/filesystems");
    std::string line;
    while (std::getline(list, line))
        if (line.size() >= fsType.size() && line.ends_with("\t" + fsType))
            return true;
    return false;
}

// Start and length are in sectors, as the partition table stores them, not in bytes.
struct PartitionSpan {
    uint8_t type;
    uint32_t firstSector, sectors;
};

// Writes a master boot record holding the given primary partitions.
void WritePartitionTable(const std::string& file, std::initializer_list<PartitionSpan> spans) {
    // Starts as zeros, so table entries that no span fills stay unused.
    uint8_t sector[512] = {};
    int index = 0;
    for (const PartitionSpan& span : spans) {
        // The table begins at byte 446 with 16 bytes per entry and ends at 510, where the
        // signature starts, so at most four spans may be passed.
        uint8_t* entry = sector + 446 + 16 * index++;
        entry[4] = span.type;
        // Both numbers are stored lowest byte first whatever the host's order: 2048 (0x800)
        // becomes 00 08 00 00.
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = static_cast<uint8_t>(span.firstSector >> (8 * i));
            entry[12 + i] = static_cast<uint8_t>(span.sectors >> (8 * i));
        }
    }
    // Without these two closing bytes the sector is not recognised as a master boot record.
    sector[510] = 0x55;
    sector[511] = 0xAA;
    // Opened for reading as well as writing, because std::ios::out alone would cut the image down
    // to the one sector written here.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(sector), sizeof sector);
}

// A sparse image attached as a loop device.
class LoopImage {
  public:
    explicit LoopImage(int64_t size, std::initializer_list<PartitionSpan> partitions = {}) {
        m_file = m_dir.File("disk.img");
        CreateFile(m_file, size, 0, true);
        // Has to be in the file before it is attached, so that the first scan of the device
        // already finds the table.
        if (partitions.size() > 0)
            WritePartitionTable(m_file, partitions);
        m_loop = std::make_unique<LoopDevice>(m_file, true, partitions.size() > 0);
        if (partitions.size() == 0)
            return;
        // Partition nodes are numbered from 1 in table order, with a "p" after the disk's name,
        // such as /dev/loop0p2 for the second span.
        const auto allThere = [&] {
            for (size_t i = 1; i <= partitions.size(); ++i)
                if (!IsBlockDevice(Device() + "p" + std::to_string(i)))
                    return false;
            return true;
        };
        // Kernels built without MBR support find no partitions themselves; partx adds
        // them from user space then.
        if (!IsBlockDevice(Device() + "p1"))
            RunCommand("partx -a " + Device() + " >/dev/null 2>&1");
        // udev reads the table again when it sees the disk closed after a write (losetup's
        // own open): the partitions are gone for a moment then.
        RunCommand("udevadm settle >/dev/null 2>&1");
        // Looks every 50 ms, for about ten seconds of sleeping at most. Running out of time is not
        // reported here, so a user of the partitions has to check that their nodes exist, as
        // UnmountTest::SetUp does.
        for (int waited = 0; !allThere() && waited < 10000; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        testing::RefreshUdevRecords({Device()});
    }
    const std::string& Device() const { return m_loop->Device(); }
    const std::string& File() const { return m_file; }

  private:
    // Members are destroyed in reverse order, so the loop device object goes before the directory
    // that holds its backing file. Keep m_loop after m_dir.
    TempDir m_dir;
    std::string m_file;
    std::unique_ptr<LoopDevice> m_loop;
};

TEST(QueryTest, GeometryOfFileFallsBackTo255HeadsAnd63Sectors) {
    TempDir dir;
    const std::string file = dir.File("disk.img");
    CreateFile(file, 100 * kMiB, 0, true);
    DiskGeometry geometry;
    int error = 0;
    ASSERT_TRUE(QueryGeometry(file, geometry, error)) << std::strerror(error);
    EXPECT_EQ(geometry.tracksPerCylinder, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    // A cylinder is 255 * 63 * 512 = 8225280 bytes, and 104857600 / 8225280 is 12.7. The begun
    // cylinder is dropped, so the geometry describes less than the size that QuerySize gives.
    EXPECT_EQ(geometry.cylinders, uint64_t(100 * kMiB) / (255 * 63 * 512));  // 12

    int64_t size = 0;
    ASSERT_TRUE(QuerySize(file, size, error));
    EXPECT_EQ(size, 100 * kMiB);
    EXPECT_FALSE(IsBlockDevice(file));
}

TEST(QueryTest, MissingPathFailsWithErrno) {
    DiskGeometry geometry;
    int64_t size = 0, available = 0, total = 0;
    int error = 0;
    EXPECT_FALSE(QueryGeometry("/nonexistent/disk", geometry, error));
    EXPECT_EQ(error, ENOENT);
    // Cleared before each query, so that the ENOENT of the previous one cannot satisfy the next
    // check.
    error = 0;
    EXPECT_FALSE(QuerySize("/nonexistent/disk", size, error));
    EXPECT_EQ(error, ENOENT);
    error = 0;
    EXPECT_FALSE(QueryFreeSpace("/nonexistent/dir", available, total, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(QueryTest, LoopDeviceGeometryFallbackAndSize) {
    DROVASK_REQUIRE_DEVICES();
    LoopImage image(100 * kMiB);
    EXPECT_TRUE(IsBlockDevice(image.Device()));
    DiskGeometry geometry;
    int error = 0;
    ASSERT_TRUE(QueryGeometry(image.Device(), geometry, error)) << std::strerror(error);
    EXPECT_EQ(geometry.tracksPerCylinder, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(geometry.cylinders, 12u);
    int64_t size = 0;
    ASSERT_TRUE(QuerySize(image.Device(), size, error));
    EXPECT_EQ(size, 100 * kMiB);
}

TEST(QueryTest, LoopDeviceWithLargeSectorsCountsCylindersInThem) {
    DROVASK_REQUIRE_DEVICES();
    LoopImage image(100 * kMiB);
    // Changes the sector size of the device already attached; the image keeps its length in bytes.
    if (RunCommand("losetup --sector-size 4096 " + image.Device() + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "losetup cannot set a 4096-byte sector size here";
    DiskGeometry geometry;
    int error = 0;
    ASSERT_TRUE(QueryGeometry(image.Device(), geometry, error)) << std::strerror(error);
    EXPECT_EQ(geometry.bytesPerSector, 4096u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    // With 4096-byte sectors a cylinder is 65802240 bytes, eight times the usual one, so the same
    // 100 MiB hold one whole cylinder. A count made with a fixed 512 would still give 12.
    EXPECT_EQ(geometry.cylinders, uint64_t(100 * kMiB) / (255 * 63 * 4096));  // 1
}

TEST(QueryTest, FreeSpaceMatchesDf) {
    DROVASK_REQUIRE_DEVICES();
    LoopImage image(64 * kMiB);
    MountedFileSystem mounted(image.Device(), "mkfs.ext4 -q -F");
    ASSERT_TRUE(mounted.Mounted());
    // ext4 may put off allocating blocks for new data. The sync after this write settles the
    // figures before the query and df read them one after the other.
    CreateFile(mounted.MountPoint() + "/some-data", 5 * kMiB, 0x11);
    ::sync();

    int64_t available = 0, total = 0;
    int error = 0;
    ASSERT_TRUE(QueryFreeSpace(mounted.MountPoint(), available, total, error));
    // df prints plain bytes here, and tail drops its heading line.
    std::istringstream df(
        CommandOutput("df -B1 --output=avail,size " + mounted.MountPoint() + " | tail -1"));
    // If df prints nothing, both stay -1 and the comparisons fail, rather than matching a zero by
    // chance.
    int64_t dfAvailable = -1, dfTotal = -1;
    df >> dfAvailable >> dfTotal;
    EXPECT_EQ(available, dfAvailable);
    EXPECT_EQ(total, dfTotal);
    // Strictly less, because the file system's own structures and reserved blocks take room
    // besides the 5 MiB file.
    EXPECT_LT(available, total - 5 * kMiB);
}

// The mkfs command comes without the device, which is appended when it runs. An empty label means
// that none is set. The kernel's type is kept apart from the expected name because it is coarser:
// FAT16 and FAT32 are both "vfat" to the kernel.
struct FileSystemCase {
    const char* mkfs;
    const char* name;
    const char* label;
    const char* kernelType;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside FileSystemCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const FileSystemCase& c, std::ostream* out) {
    *out << c.mkfs;
}

class FileSystemNameTest : public ::testing::TestWithParam<FileSystemCase> {};

// Nothing is mounted here, so name and label have to come from the device, and the test needs no
// kernel driver for the file system.
TEST_P(FileSystemNameTest, ByDevice) {
    DROVASK_REQUIRE_DEVICES();
    const FileSystemCase& c = GetParam();
    LoopImage image(64 * kMiB);
    ASSERT_EQ(RunCommand(std::string(c.mkfs) + " " + image.Device() + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(FileSystemNameOfDevice(image.Device()), c.name);
    std::string name, label;
    ASSERT_TRUE(ProbeVolume(image.Device(), name, label));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(label, c.label);
}

TEST_P(FileSystemNameTest, ByMount) {
    DROVASK_REQUIRE_DEVICES();
    const FileSystemCase& c = GetParam();
    if (!KernelMounts(c.kernelType))
        GTEST_SKIP() << "this kernel cannot mount " << c.kernelType;
    LoopImage image(64 * kMiB);
    MountedFileSystem mounted(image.Device(), c.mkfs);
    ASSERT_TRUE(mounted.Mounted());
    EXPECT_EQ(FileSystemNameOfMount(mounted.MountPoint()), c.name);
    // A trailing slash must not matter, although the mount entry's path has none.
    EXPECT_EQ(FileSystemNameOfMount(mounted.MountPoint() + "/"), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, FileSystemNameTest,
    ::testing::Values(FileSystemCase{"mkfs.vfat -F 16 -n STICK16", "FAT16", "STICK16", "vfat"},
                      FileSystemCase{"mkfs.vfat -F 32 -n STICK32", "FAT32", "STICK32", "vfat"},
                      FileSystemCase{"mkfs.ext4 -q -F -L data", "ext4", "data", "ext4"},
                      FileSystemCase{"mkfs.ext4 -q -F", "ext4", "", "ext4"}),
    [](const ::testing::TestParamInfo<FileSystemCase>& info) {
        // Test names must be unique within the suite. The suffix tells the two ext4 cases apart:
        // "ext4Labelled" and "ext4".
        std::string name = std::string(info.param.name) + (*info.param.label ? "Labelled" : "");
        return name;
    });

// A plain TEST can share the fixture's name, because the parameterised tests are registered under
// "LoopDevices/FileSystemNameTest", which is a suite of its own.
TEST(FileSystemNameTest, BlankDeviceHasNone) {
    DROVASK_REQUIRE_DEVICES();
    LoopImage image(4 * kMiB);
    EXPECT_EQ(FileSystemNameOfDevice(image.Device()), "");
    std::string name = "unchanged", label;
    EXPECT_FALSE(ProbeVolume(image.Device(), name, label));
}

TEST(FileSystemNameTest, VirtualFileSystemGivesKernelType) {
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm on this machine";
    MountEntry mount;
    ASSERT_TRUE(FindMountOf("/dev/shm", mount));
    ASSERT_EQ(mount.fsType, "tmpfs") << "/dev/shm is no tmpfs here";
    // A tmpfs has no block device that could be probed, so the type in its mount entry is the
    // answer.
    EXPECT_EQ(FileSystemNameOfMount("/dev/shm"), "tmpfs");
}

TEST(MountTest, FindMountOfAFileInsideAMountedVolume) {
    DROVASK_REQUIRE_DEVICES();
    LoopImage image(16 * kMiB);
    MountedFileSystem mounted(image.Device(), "mkfs.ext4 -q -F");
    ASSERT_TRUE(mounted.Mounted());
    std::filesystem::create_directory(mounted.MountPoint() + "/dir");

    MountEntry mount;
    // Only the parent directory exists. The lookup must not need the file itself, so that it can
    // be asked about a file still to be created.
    ASSERT_TRUE(FindMountOf(mounted.MountPoint() + "/dir/not-yet-there.tmp", mount));
    // The temporary directory may be reached through a symbolic link, while the mount entry holds
    // the resolved path.
    EXPECT_EQ(mount.mountPoint, std::filesystem::canonical(mounted.MountPoint()).string());
    EXPECT_EQ(mount.source, image.Device());
    EXPECT_EQ(mount.fsType, "ext4");
    // Linux gives file systems without a block device major number 0, so another value shows that
    // this mount is tied to a device.
    EXPECT_NE(mount.major, 0u);
}

// A disk with two partitions, each mounted, and an unrelated disk mounted beside it.
class UnmountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        // The first partition ends where the second starts, 2048 + 24576 = 26624, and the second
        // ends at 26624 + 38912 = 65536 sectors of 512 bytes, exactly the 32 MiB of the image. A
        // change to one number has to keep the spans apart and inside the image.
        m_disk = std::make_unique<LoopImage>(
            32 * kMiB,
            std::initializer_list<PartitionSpan>{{0x83, 2048, 24576}, {0x83, 26624, 38912}});
        m_other = std::make_unique<LoopImage>(8 * kMiB);
        const std::string p1 = m_disk->Device() + "p1", p2 = m_disk->Device() + "p2";
        // A fatal failure in SetUp also keeps the test body from running, so the tests can use the
        // mounts below without checking the pointers.
        ASSERT_TRUE(IsBlockDevice(p1) && IsBlockDevice(p2)) << "partitions did not appear";
        m_first = std::make_unique<MountedFileSystem>(p1, "mkfs.ext4 -q -F");
        m_second = std::make_unique<MountedFileSystem>(p2, "mkfs.ext4 -q -F");
        m_unrelated = std::make_unique<MountedFileSystem>(m_other->Device(), "mkfs.ext4 -q -F");
    }

    // The mounts are declared after the images, so they are destroyed first, while the devices
    // under them still exist. Keep this order.
    std::unique_ptr<LoopImage> m_disk, m_other;
    std::unique_ptr<MountedFileSystem> m_first, m_second, m_unrelated;
};

TEST_F(UnmountTest, UnmountsEveryPartitionOfTheDiskAndNothingElse) {
    int error = 0;
    // The kernel refuses to read a partition table again while a partition of the disk is mounted.
    // This also shows that the mounts are really in place before the unmount is tried.
    EXPECT_FALSE(RereadPartitions(m_disk->Device(), error)) << "partitions are in use";
    EXPECT_EQ(error, EBUSY);

    ASSERT_TRUE(UnmountAllOf(m_disk->Device(), error)) << std::strerror(error);
    EXPECT_FALSE(IsMountPoint(m_first->MountPoint()));
    EXPECT_FALSE(IsMountPoint(m_second->MountPoint()));
    EXPECT_TRUE(IsMountPoint(m_unrelated->MountPoint()));

    // Linux grants an exclusive open of a block device only when no mount or other exclusive user
    // holds it. Success therefore shows more than the mount entries do: the kernel has let go of
    // the disk.
    OpenFlags exclusive;
    exclusive.write = true;
    exclusive.exclusive = true;
    // The opened target is a temporary that ends with this statement, before the partitions are
    // read again below.
    EXPECT_TRUE(OpenTargetPath(m_disk->Device(), exclusive).target);
    EXPECT_TRUE(RereadPartitions(m_disk->Device(), error)) << std::strerror(error);
    // Having nothing to unmount is success, so the call can be repeated.
    ASSERT_TRUE(UnmountAllOf(m_disk->Device(), error)) << "nothing left to unmount";
}

TEST_F(UnmountTest, PartitionAloneUnmountsOnlyItself) {
    int error = 0;
    // Given a partition, the call must not climb to the whole disk: the first partition, on the
    // same disk, stays mounted.
    ASSERT_TRUE(UnmountAllOf(m_disk->Device() + "p2", error)) << std::strerror(error);
    EXPECT_TRUE(IsMountPoint(m_first->MountPoint()));
    EXPECT_FALSE(IsMountPoint(m_second->MountPoint()));
}

TEST_F(UnmountTest, BusyVolumeStaysMountedAndReportsEbusy) {
    const std::string file = m_second->MountPoint() + "/open-file";
    // The open descriptor keeps the file system busy, so a plain unmount fails with EBUSY. A lazy
    // unmount would detach it all the same, which the mount point check below would catch.
    const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    int error = 0;
    // Whether the first partition was unmounted before the failure is left open; only the busy one
    // is checked.
    EXPECT_FALSE(UnmountAllOf(m_disk->Device(), error));
    EXPECT_EQ(error, EBUSY);
    EXPECT_TRUE(IsMountPoint(m_second->MountPoint()));
    ::close(fd);
    // With the descriptor closed the same call succeeds, whatever the failed attempt had already
    // unmounted.
    EXPECT_TRUE(UnmountAllOf(m_disk->Device(), error)) << std::strerror(error);
}

// udev records a device's file system a moment after a program wrote it through the
// node; until then its record tells the old one (a card swapped in its reader, a loop
// device given another file, before udev has looked again). The question before a run
// must not show the old label as the target's: a new label is read from the device, and a
// medium without a file system is named by no label, least of all the old one.
TEST(TargetFactsTest, AMediumChangedAfterUdevsRecordIsNamedByWhatItHoldsNow) {
    DROVASK_REQUIRE_DEVICES();
    // The dd case clears the first 2 MiB, which include the ext4 superblock at byte 1024, and
    // conv=notrunc keeps the image at its full length.
    const struct {
        const char* name;
        std::string change;  // a shell command; FILE stands for the backing file
        std::vector<std::string> labels;
    } cases[] = {
        {"a new label", "e2label FILE NEWLABEL", {"NEWLABEL"}},
        {"no file system", "dd if=/dev/zero of=FILE bs=1M count=2 conv=notrunc status=none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("disk.img");
        CreateFile(file, 16 * kMiB, 0, true);
        LoopDevice loop(file);
        ASSERT_EQ(RunCommand("mkfs.ext4 -q -F -L OLDLABEL " + loop.Device() + " >/dev/null 2>&1"),
                  0);
        testing::RefreshUdevRecords({loop.Device()});
        // Makes sure that the old label is what is reported before the change; otherwise its
        // absence afterwards would show nothing.
        ASSERT_EQ(QueryTargetFacts(loop.Device(), true).labels,
                  std::vector<std::string>{"OLDLABEL"});

        // The change behind udev's back, and the node's time as a write through it leaves it
        // (set without opening the node, which would have udev look again).
        std::string command = c.change;
        // Only the first FILE is replaced, so each command names it once. A command without it
        // would make replace throw std::out_of_range.
        command.replace(command.find("FILE"), 4, file);
        ASSERT_EQ(RunCommand(command), 0);
        // The command wrote to the backing file, past the loop device's own cache. Flushing drops
        // the cached blocks, so that a read through the node does not return the old superblock.
        RunCommand("blockdev --flushbufs " + loop.Device());
        // A full minute ahead, so that the node is clearly newer than udev's record even though
        // both were made moments apart.
        std::filesystem::last_write_time(
            loop.Device(), std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
        EXPECT_EQ(QueryTargetFacts(loop.Device(), true).labels, c.labels);
    }
}

TEST(MountTest, UnmountOfAnImageFileTouchesNoVirtualFileSystem) {
    TempDir dir;
    const std::string file = dir.File("disk.img");
    CreateFile(file, kMiB);
    // The system's virtual file systems (device number 0), not the mounts that other tests
    // running beside this one make and undo under /tmp.
    const auto virtualMounts = [] {
        std::vector<std::string> points;
        for (const MountEntry& mount : ReadMounts())
            if (mount.major == 0 && !mount.mountPoint.starts_with("/tmp/"))
                points.push_back(mount.mountPoint);
        return points;
    };
    const std::vector<std::string> before = virtualMounts();
    // With an empty list the comparison below would pass without showing anything.
    ASSERT_FALSE(before.empty());
    int error = 0;
    // A regular file has no device number of its own, and the 0 that stands there is also the
    // major number of virtual file systems. Taking it for a match would unmount the likes of
    // /proc, so the call has to succeed without unmounting them.
    EXPECT_TRUE(UnmountAllOf(file, error));
    EXPECT_EQ(virtualMounts(), before);
    // A regular file has no kernel partition table to read again, so this fails, unlike the
    // unmount.
    EXPECT_FALSE(RereadPartitions(file, error));
}

}  // namespace
}  // namespace drovask
