// Low level initialization from the console on real block devices: a loop device of the
// 4 GB card that the kernel then sees partitioned, a disk whose mounted file system stays
// mounted until the question is answered "Yes", the fault-injecting disk failing the
// table's writes or its read, and a disk of 4096-byte sectors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::FaultRange;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::ProcessResult;
using testing::RunCommand;
using testing::TempDir;

constexpr int64_t kCardSize = 4009754624;

ProcessResult Cli(const std::string& device, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=2"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back("/START=" + device);
    return testing::RunProgram(argv);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The disk signature of the image's table (bytes 440-443) as sfdisk prints it, in hex.
std::string LabelId(const std::string& image) {
    std::string sector(512, '\0');
    std::ifstream(image, std::ios::binary).read(sector.data(), 512);
    char text[16];
    std::snprintf(text, sizeof text, "%08x",
                  static_cast<unsigned>(static_cast<uint8_t>(sector[440])) |
                      static_cast<unsigned>(static_cast<uint8_t>(sector[441])) << 8 |
                      static_cast<unsigned>(static_cast<uint8_t>(sector[442])) << 16 |
                      static_cast<unsigned>(static_cast<uint8_t>(sector[443])) << 24);
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string SysfsValue(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

std::string RigBytes(const FaultDisk& disk, int64_t offset, int64_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    const int fd = ::open(disk.FilePath().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), offset), length);
    ::close(fd);
    return bytes;
}

// Whether partitions of an MBR table appear as block devices on this kernel: a table that
// sfdisk writes on a small loop device shows its partition or not.
bool KernelReadsMbrTables() {
    TempDir dir;
    const std::string image = dir.File("probe.img");
    testing::CreateFile(image, 16 << 20, 0, true);
    if (RunCommand("echo ',,c' | sfdisk -q '" + image + "' >/dev/null 2>&1") != 0)
        return false;
    LoopDevice loop(image, false, true);
    const std::string name = loop.Device().substr(loop.Device().rfind('/') + 1);
    return loop.Attached() && std::filesystem::exists("/sys/class/block/" + name + "p1");
}

bool IsMounted(const std::string& device) {
    return !CommandOutput("findmnt -rn -S " + device).empty();
}

// The question, and the size check, come before the device is opened for writing: a
// declined or refused job leaves the user's file system mounted and the disk as it was.
TEST(PartitionOnLoopDevice, MountedFileSystemStaysUntilTheAnswerIsYes) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, 24 << 20, 0, true);
    LoopDevice loop(image, false, true);
    ASSERT_TRUE(loop.Attached());
    MountedFileSystem fs(loop.Device(),
                         "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    ASSERT_TRUE(IsMounted(loop.Device()));
    RunCommand("sync");
    const std::string before = testing::ReadWholeFile(image);

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        int exitCode;
        const char* says;
    } const cases[] = {
        {"no terminal: No", {"/NEWPART=FAT16"}, 3, "Nothing was written."},
        {"refused size",
         {"/NEWPART=FAT32", "/SURE"},
         2,
         "Test fail: A FAT32 volume needs at least 65525 clusters"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Cli(loop.Device(), c.switches);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << c.name << "\n" << result.output;
        EXPECT_FALSE(Contains(result.output, "Unmounted")) << c.name << "\n" << result.output;
        EXPECT_TRUE(IsMounted(loop.Device())) << c.name;
        RunCommand("sync");
        EXPECT_TRUE(testing::ReadWholeFile(image) == before) << c.name;
    }

    const ProcessResult made = Cli(loop.Device(), {"/NEWPART=FAT16", "/SURE"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(Contains(made.output, "Unmounted " + loop.Device() + " from " + fs.MountPoint()))
        << made.output;
    EXPECT_FALSE(IsMounted(loop.Device()));
    // The new table is listed before anything is unmounted.
    EXPECT_LT(made.output.find("The new partition table:"), made.output.find("Unmounted"))
        << made.output;
    const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
    EXPECT_TRUE(Contains(dump, "start=          63, size=       48069, type=6\n")) << dump;
}

// A disk that held a GUID partition table: after the new table no tool finds its
// signatures, only the new MBR's.
TEST(PartitionOnLoopDevice, AnOldGuidPartitionTableIsGoneBesideTheNewTable) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("gpt.img");
    testing::CreateFile(image, 64 << 20, 0, true);
    ASSERT_EQ(RunCommand("printf 'label: gpt\\n,16M,L\\n,,L\\n' | sfdisk -q '" + image +
                         "' >/dev/null 2>&1"),
              0);
    ASSERT_TRUE(Contains(CommandOutput("wipefs -n -O TYPE '" + image + "'"), "gpt"));
    LoopDevice loop(image, false, true);
    ASSERT_TRUE(loop.Attached());

    const ProcessResult made = Cli(loop.Device(), {"/NEWPART=FAT16", "/SURE"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string signatures = CommandOutput("wipefs -n -O TYPE '" + image + "'");
    EXPECT_TRUE(Contains(signatures, "dos")) << signatures;
    EXPECT_FALSE(Contains(signatures, "gpt")) << signatures;
    EXPECT_FALSE(Contains(signatures, "PMBR")) << signatures;
    const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
    EXPECT_TRUE(Contains(dump, "label: dos")) << dump;
    EXPECT_TRUE(Contains(dump, "type=6")) << dump;
    EXPECT_FALSE(Contains(dump, "gpt.img2")) << dump;
}

// Two cards made one after the other get two disk signatures: the systems name a disk
// and its partitions (PARTUUID) by it, and take the second of two equal ones offline.
TEST(PartitionOnLoopDevice, EveryNewTableGetsItsOwnDiskSignature) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    std::vector<std::string> ids;
    for (const char* name : {"first.img", "second.img"}) {
        const std::string image = dir.File(name);
        testing::CreateFile(image, 64 << 20, 0, true);
        LoopDevice loop(image, false, true);
        ASSERT_TRUE(loop.Attached());
        const ProcessResult made = Cli(loop.Device(), {"/NEWPART=FAT16", "/SURE"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ids.push_back(LabelId(image));
        const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
        EXPECT_TRUE(Contains(dump, "label-id: 0x" + ids.back())) << dump;
        EXPECT_NE(ids.back(), "00000000");
    }
    EXPECT_NE(ids[0], ids[1]);
}

// /ALIGN=1M: the partition starts at sector 2048 and is whole MiB, as sfdisk shows it, and
// its volume is one fsck.fat and mtools accept, on a small stick and on large cards.
TEST(PartitionOnLoopDevice, AlignedPartitionStartsAtOneMebibyteInWholeMebibytes) {
    DROVASK_REQUIRE_DEVICES();
    if (RunCommand("command -v fsck.fat >/dev/null && command -v mdir >/dev/null") != 0)
        GTEST_SKIP() << "fsck.fat (dosfstools) and mdir (mtools) are needed";
    struct Case {
        int64_t size;
        const char* type;
        const char* version;
    } const cases[] = {
        {int64_t{64} << 20, "FAT16", "FAT16"},
        {int64_t{4} << 30, "FAT32", "FAT32"},
        {int64_t{32} << 30, "FAT32LBA", "FAT32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string image = dir.File("card.img");
        testing::CreateFile(image, 0, 0, true);
        std::filesystem::resize_file(image, c.size);
        LoopDevice loop(image, false, true);
        ASSERT_TRUE(loop.Attached());
        const ProcessResult made =
            Cli(loop.Device(), {std::string("/NEWPART=") + c.type, "/ALIGN=1M", "/SURE"});
        ASSERT_EQ(made.exitCode, 0) << made.output;

        const int64_t sectors = (c.size / 512 - 2048) / 2048 * 2048;
        char start[64];
        std::snprintf(start, sizeof start, "start=        2048, size=%12lld,",
                      static_cast<long long>(sectors));
        const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
        EXPECT_TRUE(Contains(dump, start)) << dump;
        const std::string volume =
            Trimmed(CommandOutput("losetup -r -o 1048576 --sizelimit " +
                                  std::to_string(sectors * 512) + " -f --show '" + image + "'"));
        ASSERT_FALSE(volume.empty());
        const std::string fsck = CommandOutput("fsck.fat -n '" + volume + "' 2>&1; echo status=$?");
        const std::string probe = CommandOutput("blkid -p -o export '" + volume + "'");
        RunCommand("losetup -d '" + volume + "'");
        EXPECT_TRUE(Contains(fsck, "status=0")) << fsck;
        EXPECT_TRUE(Contains(probe, std::string("VERSION=") + c.version)) << probe;
        const std::string listing =
            CommandOutput("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "@@1048576' ::/ 2>&1");
        EXPECT_TRUE(Contains(listing, "No files")) << listing;
    }
}

// A disk that holds an MBR and no GUID partition table: the new table replaces sector 0
// and writes the new volume; a boot loader's core image in sectors 1 to 61 and the bytes
// of the last 33 sectors stay as they were.
TEST(PartitionOnLoopDevice, AnMbrDiskKeepsTheSectorsBesideItsTable) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("mbr.img");
    testing::CreateFile(image, 64 << 20, 0, true);
    ASSERT_EQ(
        RunCommand("printf 'label: dos\\n2048,,L\\n' | sfdisk -q '" + image + "' >/dev/null 2>&1"),
        0);
    std::string loader(61 * 512, '\0');
    for (size_t i = 0; i < loader.size(); ++i)
        loader[i] = static_cast<char>(i * 7 + 1);
    {
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(512);
        file.write(loader.data(), static_cast<std::streamsize>(loader.size()));
        file.seekp((64 << 20) - 33 * 512);
        file.write(loader.data(), 33 * 512);
    }
    LoopDevice loop(image, false, true);
    ASSERT_TRUE(loop.Attached());

    const ProcessResult made = Cli(loop.Device(), {"/NEWPART=FAT16", "/SURE"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_FALSE(Contains(made.output, "GUID")) << made.output;
    const std::string bytes = testing::ReadWholeFile(image);
    EXPECT_EQ(bytes.substr(512, 61 * 512), loader);
    EXPECT_EQ(bytes.substr(bytes.size() - 33 * 512), loader.substr(0, 33 * 512));
    EXPECT_TRUE(Contains(CommandOutput("sfdisk --dump '" + image + "'"), "start=          63"));
}

TEST(PartitionOnLoopDevice, Fat32ActiveOverTheWholeCardAsTheSystemReadsIt) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("card.img");
    testing::CreateFile(image, 0, 0, true);
    std::filesystem::resize_file(image, kCardSize);
    LoopDevice loop(image, true, true);
    ASSERT_TRUE(loop.Attached());
    const std::string name = loop.Device().substr(loop.Device().rfind('/') + 1);

    const ProcessResult made = Cli(loop.Device(), {"/NEWPART=FAT32,ACTIVE", "/SURE"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(Contains(made.output, "The system has read the new partition table."))
        << made.output;
    EXPECT_FALSE(Contains(made.output, "DESTROYED"));

    const std::string dump = CommandOutput("sfdisk --dump '" + image + "'");
    EXPECT_TRUE(Contains(dump, "start=          63, size=     7823529, type=b, bootable\n"))
        << dump;
    EXPECT_TRUE(Contains(dump, "label-id: 0x" + LabelId(image))) << dump;
    // The kernel's view: the partition exists with the table's start and size. A kernel
    // built without MBR partition support shows none, whoever wrote the table.
    if (KernelReadsMbrTables()) {
        const std::string partition = "/sys/class/block/" + name + "p1/";
        // udev reads the table once more when it sees the disk closed after the write: the
        // partition is gone for a moment then. Wait for udev to be done with the disk.
        RunCommand("udevadm settle >/dev/null 2>&1");
        for (int waited = 0; !std::filesystem::exists(partition) && waited < 10000; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(SysfsValue(partition + "start"), "63");
        EXPECT_EQ(SysfsValue(partition + "size"), "7823529");
        const std::string lsblk = CommandOutput("lsblk -rno NAME '" + loop.Device() + "'");
        EXPECT_TRUE(Contains(lsblk, name + "p1")) << lsblk;
    } else {
        std::printf(
            "This kernel reads no MBR partition tables (CONFIG_MSDOS_PARTITION): "
            "the kernel's view of the new partition is not checked.\n");
    }

    // The volume, reached by its offset: clean, FAT32, and empty.
    const std::string volume =
        Trimmed(CommandOutput("losetup -r -o 32256 --sizelimit " + std::to_string(7823529LL * 512) +
                              " -f --show '" + image + "'"));
    ASSERT_FALSE(volume.empty());
    const std::string fsck = CommandOutput("fsck.fat -n '" + volume + "' 2>&1; echo status=$?");
    const std::string probe = CommandOutput("blkid -p -o export '" + volume + "'");
    RunCommand("losetup -d '" + volume + "'");
    EXPECT_TRUE(Contains(fsck, "status=0")) << fsck;
    EXPECT_TRUE(Contains(probe, "VERSION=FAT32")) << probe;

    const ProcessResult listed = Cli(loop.Device());
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "The partition table is valid.")) << listed.output;
    EXPECT_TRUE(Contains(
        listed.output, "0    active   FAT32                  0          1         63     7823529"))
        << listed.output;
    EXPECT_TRUE(Contains(listed.output, "1    empty\n2    empty\n3    empty\n")) << listed.output;
    EXPECT_TRUE(Contains(listed.output,
                         "The space left (3.89 MB, 4075520 bytes) is less than one "
                         "cylinder (7.84 MB): no further partition fits.\n"))
        << listed.output;
    EXPECT_FALSE(Contains(listed.output, "Pass #1")) << listed.output;
}

// A loop device attached without partition scanning (losetup without -P) whose old table
// of two partitions the kernel was given by partx: the kernel refuses to read a new table
// there (EINVAL), as it refuses any disk it does not scan.
struct UnscannedLoopDevice {
    TempDir dir;
    std::string image = dir.File("disk.img");
    std::unique_ptr<LoopDevice> loop;
    std::string name;

    bool Attach() {
        testing::CreateFile(image, 64 << 20, 0, true);
        if (RunCommand("printf 'label: dos\\n,16M,c\\n,,83\\n' | sfdisk -q '" + image +
                       "' >/dev/null 2>&1") != 0)
            return false;
        loop = std::make_unique<LoopDevice>(image, false, false);
        name = loop->Device().substr(loop->Device().rfind('/') + 1);
        RunCommand("udevadm settle >/dev/null 2>&1");
        RunCommand("partx -a '" + loop->Device() + "' >/dev/null 2>&1");
        return Known(1) && Known(2);
    }
    bool Known(int number) const {
        return std::filesystem::exists("/sys/class/block/" + name + "p" + std::to_string(number));
    }
    std::string Partition(int number) const {
        return loop->Device() + "p" + std::to_string(number);
    }
};

TEST(PartitionOnLoopDevice, WithoutPartitionScanningTheSystemIsGivenTheNewPartitions) {
    DROVASK_REQUIRE_DEVICES();
    UnscannedLoopDevice disk;
    ASSERT_TRUE(disk.Attach()) << "sfdisk or partx could not make the old partitions";

    const ProcessResult made = Cli(disk.loop->Device(), {"/NEWPART=FAT16", "/SURE"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_TRUE(Contains(made.output,
                         "The system did not read the new partition table (Invalid argument): it "
                         "was given the new partitions one by one.\n"))
        << made.output;
    EXPECT_TRUE(Contains(made.output, "Test completed, total 0 errors found.")) << made.output;

    // The kernel's view after the run: the new partition only, where the table puts it,
    // holding the new volume (no page of the old partition's cache stands in for it).
    RunCommand("udevadm settle >/dev/null 2>&1");
    const std::string partition = "/sys/class/block/" + disk.name + "p1/";
    EXPECT_EQ(SysfsValue(partition + "start"), "63");
    EXPECT_EQ(SysfsValue(partition + "size"), "128394");
    EXPECT_FALSE(disk.Known(2)) << "the old second partition is still there";
    const std::string lsblk = CommandOutput("lsblk -rno NAME '" + disk.loop->Device() + "'");
    EXPECT_EQ(lsblk, disk.name + "\n" + disk.name + "p1\n");
    const std::string probe = CommandOutput("blkid -p -o export '" + disk.Partition(1) + "'");
    EXPECT_TRUE(Contains(probe, "TYPE=vfat")) << probe;
    EXPECT_TRUE(Contains(probe, "VERSION=FAT16")) << probe;
}

// An old partition that is open (a program reading it) cannot be taken from the kernel
// (EBUSY), so the system keeps showing it: the table is written all the same, and the
// run ends with one error and the red line that tells the user to plug the device in again.
TEST(PartitionOnLoopDevice, AnOldPartitionInUseEndsWithTheReplugLineAndStatus1) {
    DROVASK_REQUIRE_DEVICES();
    UnscannedLoopDevice disk;
    ASSERT_TRUE(disk.Attach()) << "sfdisk or partx could not make the old partitions";
    const int reader = ::open(disk.Partition(2).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << disk.Partition(2);

    const ProcessResult made = Cli(disk.loop->Device(), {"/NEWPART=FAT16", "/SURE"});
    ::close(reader);
    EXPECT_EQ(made.exitCode, 1) << made.output;
    EXPECT_TRUE(Contains(made.output, "The system does not show the new partitions of " +
                                          disk.loop->Device() +
                                          ": it did not read the new partition table (Invalid "
                                          "argument), and its old partition 2 could not be "
                                          "removed: Device or resource busy. The new table is on "
                                          "the device: unplug it and plug it in again before "
                                          "using it.\n"))
        << made.output;
    EXPECT_FALSE(Contains(made.output, "one by one")) << made.output;
    EXPECT_TRUE(Contains(made.output, "Test completed, total 1 errors found.")) << made.output;
    EXPECT_TRUE(disk.Known(2));
    const std::string dump = CommandOutput("sfdisk --dump '" + disk.image + "'");
    EXPECT_TRUE(Contains(dump, "start=          63, size=      128394, type=6\n")) << dump;
}

// A disk of 4096-byte logical sectors: its table is listed, in its own sectors, and only
// a new table is refused, with the reason, before anything is written.
TEST(PartitionOnLoopDevice, DiskOfFourKilobyteSectorsIsListedAndNotWritten) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("disk.img");
    testing::CreateFile(image, 64 << 20, 0, true);
    const std::string device = Trimmed(CommandOutput("losetup -b 4096 -f --show '" + image + "'"));
    if (device.empty())
        GTEST_SKIP() << "losetup cannot make a loop device of 4096-byte sectors here";
    // sfdisk counts the device's own sectors: 256 of 4096 bytes are 1 MiB, 4096 are 16 MiB.
    const int made = RunCommand("printf 'label: dos\\n256,4096,c\\n' | sfdisk -q '" + device +
                                "' >/dev/null 2>&1");
    const std::string before = testing::ReadWholeFile(image);
    const ProcessResult listed = Cli(device);
    const ProcessResult refused = Cli(device, {"/NEWPART=FAT32", "/SURE"});
    RunCommand("losetup -d '" + device + "'");
    ASSERT_EQ(made, 0);

    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "The partition table is valid.")) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "0    exists   FAT32 (LBA)")) << listed.output;
    EXPECT_TRUE(Contains(listed.output, "        256        4096       16.00 MB\n"))
        << listed.output;
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "0    exists   FAT32 (LBA)")) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "Test fail: The device's logical sector is 4096 bytes"))
        << refused.output;
    EXPECT_TRUE(testing::ReadWholeFile(image) == before) << "the disk changed";
}

struct PartitionOnFaultDisk : ::testing::Test {
    void SetUp() override { DROVASK_REQUIRE_FAULT_DISK(); }
};

constexpr int64_t kFaultDiskSize = 64 << 20;
// FAT16 over the 64 MiB disk: from sector 63, its boot sector at byte 32,256.
constexpr uint64_t kBootSector = 63 * 512;

TEST_F(PartitionOnFaultDisk, FailedWritesGiveTheRedLineAndStatus2) {
    struct Case {
        const char* name;
        FaultRange writeFail;
        std::string says;
        bool tableStaysOld;
    } const cases[] = {
        {"sector 0",
         {0, 512},
         "Write error at byte offset 0 (512 bytes): Input/output error\n",
         false},
        {"boot area",
         {kBootSector, kBootSector + 512},
         "Write error at byte offset 32256 (512 bytes): Input/output error\n",
         true},
    };
    for (const Case& c : cases) {
        FaultDiskOptions options;
        options.size = kFaultDiskSize;
        options.writeFail = {c.writeFail};
        FaultDisk disk(options);
        const ProcessResult result = Cli(disk.Device(), {"/NEWPART=FAT16", "/SURE"});
        EXPECT_EQ(result.exitCode, 2) << c.name << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << c.name << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output,
                             "\n\nTest fail: The new partition table could not be written.\n"))
            << c.name << "\n"
            << result.output;
        if (c.tableStaysOld) {
            // Nothing after the failed write, the table least of all.
            EXPECT_TRUE(RigBytes(disk, 0, 512) == std::string(512, '\0')) << c.name;
            EXPECT_TRUE(Contains(result.output, "further writes were not made")) << result.output;
        }
    }
}

TEST_F(PartitionOnFaultDisk, FailedReadOfSectorZeroEndsWithAnErrorAndWritesNothing) {
    FaultDiskOptions options;
    options.size = kFaultDiskSize;
    options.readFail = {{0, 512}};
    FaultDisk disk(options);
    const ProcessResult result = Cli(disk.Device(), {"/NEWPART=FAT32", "/SURE"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "\nTest fail: Cannot read the master boot record: Input/output error\n"))
        << result.output;
    EXPECT_FALSE(Contains(result.output, "The new partition table:")) << result.output;
    // The boot area, FATs and root directory are where they would have gone: untouched.
    EXPECT_TRUE(RigBytes(disk, 512, 4 << 20) == std::string(4 << 20, '\0'));
}

}  // namespace
}  // namespace drovask
