// The lists and the disk service on this machine's real block devices: loop
// devices over sparse files, with file systems made (and mounted) on them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "discovery/device_lists.h"
#include "discovery/sysfs_scanner.h"
#include "discovery/udisks_drives.h"
#include "platform/disks.h"
#include "platform/udisks.h"
#include "run/run_test.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udisks_service.h"
#include "text/format_settings.h"

namespace drovask {
namespace {

using testing::CreateFile;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::TempDir;
using testing::UDisksService;

constexpr int64_t kMB = 1048576;

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string ReadLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether the disk holding a block device (itself or its parent) has removable media.
bool OnRemovableMedia(const std::string& device) {
    const std::filesystem::path entry = "/sys/class/block/" + BaseName(device);
    std::error_code error;
    std::filesystem::path disk = std::filesystem::canonical(entry, error);
    if (error)
        return false;
    if (std::filesystem::exists(disk / "partition"))
        disk = disk.parent_path();
    return ReadLine((disk / "removable").string()) == "1";
}

const TChoiceItem* FindItem(const TChoiceList& list, const std::string& device) {
    for (const auto& item : list.Items()) {
        if (item.device == device)
            return &item;
    }
    return nullptr;
}

class DiscoverySystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override { SetFormatSettings(m_saved); }
    TFormatSettings m_saved;
};

// The device node of the root file system, as the lists name it.
std::string RootDevice() {
    MountEntry root;
    if (!FindMountOf("/", root))
        return {};
    for (const auto& volume : VolumesFromSysfs(
             ScanSysBlock(), ExamineEach([](const TVolumeQuery&) { return TVolumeContents{}; }),
             SystemMountPoints())) {
        if (volume.mountPoint == "/")
            return volume.device;
    }
    return {};
}

// The lists as the program reads them, except that a volume udev has no current record of
// may take as long as a loaded machine needs to probe: these tests are about what the
// lists show, not about the program's time limit (a busy CI machine misses 120 ms).
TDeviceSources PatientSources() {
    return SystemDeviceSources("/sys", "/dev", 10000);
}

TEST_F(DiscoverySystemTest, SysfsListsShowLoopDevicesOnlyWithAll) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("ext4.img"), 64 * kMB, 0, true);
    CreateFile(dir.File("fat.img"), 32 * kMB, 0, true);
    LoopDevice mountedLoop(dir.File("ext4.img"));
    LoopDevice fatLoop(dir.File("fat.img"));
    MountedFileSystem mounted(mountedLoop.Device(), "mkfs.ext4 -q -F -L DRVTEST");
    ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 16 -n CARD " + fatLoop.Device() + " >/dev/null"),
              0);
    // Where udev runs, the lists read its records: let it see the new file systems.
    testing::RefreshUdevRecords({mountedLoop.Device(), fatLoop.Device()});

    TDeviceLists lists(PatientSources());
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(true, true);

    // The disk shows its backing file, the volume its size and the disk it is on.
    const TChoiceItem* disk = FindItem(lists.Devices(), mountedLoop.Device());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->text, mountedLoop.Device() + " - \"" + dir.File("ext4.img") + "\" [64.00 MB]");
    const TChoiceItem* volume = FindItem(lists.Drives(), mountedLoop.Device());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text, mounted.MountPoint() + "/ - \"DRVTEST\" [ext4] 64.00 MB on " +
                                mountedLoop.Device() + " \"" + dir.File("ext4.img") + "\"");
    EXPECT_EQ(volume->mountPoint, mounted.MountPoint());
    const TChoiceItem* fat = FindItem(lists.Drives(), fatLoop.Device());
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->text,
              fatLoop.Device() + " - \"CARD\" [FAT16] 32.00 MB on \"" + dir.File("fat.img") + "\"");

    // The temporary file offers the mounted volume only.
    lists.SetAccess(TAccessType::TempFile);
    EXPECT_NE(FindItem(lists.Drives(), mountedLoop.Device()), nullptr);
    EXPECT_EQ(FindItem(lists.Drives(), fatLoop.Device()), nullptr);
    // With /ALL the root file system is listed, but the program never chooses it (nor
    // the volume holding /home) for the user.
    const std::string root = RootDevice();  // none where / is no block device (a container)
    if (!root.empty()) {
        EXPECT_NE(FindItem(lists.Drives(), root), nullptr);
    }
    const TChoiceItem* chosen = lists.Drives().SelectedItem();
    ASSERT_NE(chosen, nullptr);
    MountEntry home;
    ASSERT_TRUE(FindMountOf("/home", home));
    EXPECT_NE(chosen->mountPoint, "/");
    EXPECT_NE(chosen->mountPoint, home.mountPoint);

    lists.Refresh(false, true);
    EXPECT_EQ(FindItem(lists.Devices(), mountedLoop.Device()), nullptr);
    EXPECT_EQ(FindItem(lists.Drives(), mountedLoop.Device()), nullptr);
    EXPECT_EQ(FindItem(lists.Drives(), fatLoop.Device()), nullptr);
    // No fixed disk and none of its volumes either.
    for (const auto& item : lists.Devices().Items())
        EXPECT_TRUE(OnRemovableMedia(item.device)) << item.text;
    for (const auto& item : lists.Drives().Items())
        EXPECT_TRUE(OnRemovableMedia(item.device)) << item.text;
}

// The disks the running system lives on, as this machine has them: the disk of the root
// file system's device is among them (where / is a block device at all).
TEST_F(DiscoverySystemTest, TheDiskOfTheRootFileSystemIsASystemDisk) {
    const std::string root = RootDevice();
    if (root.empty())
        GTEST_SKIP() << "/ is no block device here (a container)";
    const std::vector<std::string> disks = SystemDeviceSources().systemDisks();
    ASSERT_FALSE(disks.empty());
    if (root.starts_with("/dev/dm-") || root.starts_with("/dev/md"))
        return;  // built on other disks: which ones, the fake trees of the unit tests tell
    bool found = false;
    for (const std::string& disk : disks)
        found |= root.starts_with(disk);  // /dev/vda for /dev/vda, /dev/sda for /dev/sda2
    EXPECT_TRUE(found) << root << " is on none of the system's disks";
}

// The disk service learns of a loop device's new file after the kernel: a record that
// still names the old file takes the kernel's, so that the old file's key never finds
// the new one on its node. A record that names the current file keeps what it says.
TEST_F(DiscoverySystemTest, AServiceRecordOfALoopDeviceTakesTheKernelsFile) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("now.img"), 8 * kMB, 0, true);
    LoopDevice loop(dir.File("now.img"));
    ASSERT_TRUE(loop.Attached());
    const std::string diskseq =
        ReadLine("/sys/class/block/" + BaseName(loop.Device()) + "/diskseq");

    struct Case {
        const char* name;
        std::string serviceFile;
        int64_t serviceSize;
    } const cases[] = {
        {"stale: the file detached from the node", dir.File("before.img"), 16 * kMB},
        {"current", dir.File("now.img"), 8 * kMB},
    };
    for (const Case& c : cases) {
        TDiskRecord record;
        record.device = loop.Device();
        record.caption = c.serviceFile;
        record.interfaceType = "LOOP";
        record.size = c.serviceSize;
        record.hardwareKey = "model:" + c.serviceFile + ":" + std::to_string(c.serviceSize);
        const TDiskRecord seen = WithKernelIdentity(record);
        EXPECT_EQ(seen.caption, dir.File("now.img")) << c.name;
        EXPECT_EQ(seen.size, 8 * kMB) << c.name;
        EXPECT_EQ(seen.hardwareKey, "model:" + dir.File("now.img") + ":" + std::to_string(8 * kMB))
            << c.name;
        EXPECT_EQ(seen.diskseq, diskseq) << c.name;
    }
}

TEST_F(DiscoverySystemTest, SysfsListsShowPartitionsOfADisk) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("parted.img"), 64 * kMB, 0, true);
    ASSERT_EQ(testing::RunCommand("printf 'label: dos\\n,16M,c\\n,,83\\n' | sfdisk -q " +
                                  dir.File("parted.img") + " >/dev/null 2>&1"),
              0);
    LoopDevice loop(dir.File("parted.img"), true, true);
    const std::string first = loop.Device() + "p1";
    // Kernels built without MBR support find no partitions themselves; partx adds
    // them from user space then.
    if (!std::filesystem::exists(first))
        testing::RunCommand("partx -a " + loop.Device() + " >/dev/null 2>&1");
    ASSERT_TRUE(UDisksService::WaitFor([&] { return std::filesystem::exists(first); }, 30000));
    ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 32 -n PART1 " + first + " >/dev/null 2>&1"), 0);
    testing::RefreshUdevRecords({loop.Device()});

    TDeviceLists lists(PatientSources());
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(true, true);
    const std::string disk = " on " + loop.Device() + " \"" + dir.File("parted.img") + "\"";
    const TChoiceItem* part1 = FindItem(lists.Drives(), first);
    ASSERT_NE(part1, nullptr);
    EXPECT_EQ(part1->text, first + " - \"PART1\" [FAT32] 16.00 MB" + disk);
    const TChoiceItem* part2 = FindItem(lists.Drives(), loop.Device() + "p2");
    ASSERT_NE(part2, nullptr);
    EXPECT_EQ(part2->text, loop.Device() + "p2 - <NO LABEL> <NOT FORMATTED> 47.00 MB" + disk);
    EXPECT_EQ(FindItem(lists.Drives(), loop.Device()), nullptr)
        << "a partitioned disk is not a volume itself";
}

// Runs job as the unprivileged user nobody in a child process; returns what it wrote.
std::string RunAsNobody(const std::function<std::string()>& job) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string report =
            ::setgid(65534) != 0 || ::setuid(65534) != 0 ? "setuid failed" : job();
        (void)!::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return report;
}

// The disk service, started for these tests when it is not running already.
class UDisksSystemTest : public DiscoverySystemTest {
  protected:
    static void SetUpTestSuite() {
        if (!testing::DeviceTestsUnavailableReason().empty())
            return;
        s_service = std::make_unique<UDisksService>([] { return DisksFromUDisks().has_value(); });
    }
    static void TearDownTestSuite() { s_service.reset(); }

    void SetUp() override {
        DiscoverySystemTest::SetUp();
        DROVASK_REQUIRE_DEVICES();
        if (!s_service->UnavailableReason().empty())
            GTEST_SKIP() << s_service->UnavailableReason();
    }

    static std::optional<TDiskRecord> ServiceRecord(const std::string& device) {
        const auto disks = DisksFromUDisks();
        if (disks) {
            for (const auto& disk : *disks) {
                if (disk.device == device)
                    return disk;
            }
        }
        return std::nullopt;
    }

    // The service may still hold the record of an earlier device with the same number,
    // so wait until its record names this device's backing file.
    static bool WaitUntilServiceKnows(const std::string& device, const std::string& backingFile) {
        return UDisksService::WaitFor([&] {
            const auto record = ServiceRecord(device);
            return record && record->caption == backingFile;
        });
    }

    static inline std::unique_ptr<UDisksService> s_service;
};

TEST_F(UDisksSystemTest, ServiceListsLoopDevicesWithAll) {
    TempDir dir;
    const std::string file = dir.File("service.img");
    CreateFile(file, 48 * kMB, 0, true);
    LoopDevice loop(file);
    ASSERT_TRUE(WaitUntilServiceKnows(loop.Device(), file))
        << "udisksd never showed " << loop.Device();

    const auto record = ServiceRecord(loop.Device());
    EXPECT_EQ(record->caption, file);
    EXPECT_EQ(record->interfaceType, "LOOP");
    EXPECT_EQ(record->size, 48 * kMB);
    EXPECT_EQ(record->kind, TDiskKind::Fixed);

    TDeviceLists lists(PatientSources());
    lists.Refresh(true, false);
    const TChoiceItem* item = FindItem(lists.Devices(), loop.Device());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text, loop.Device() + " - \"" + file + "\" [LOOP; 48.00 MB]");

    lists.Refresh(false, false);
    EXPECT_EQ(FindItem(lists.Devices(), loop.Device()), nullptr);
    for (const auto& entry : lists.Devices().Items())
        EXPECT_NE(entry.text.find("[USB"), std::string::npos) << entry.text;
}

// An O_DIRECT transfer needs an aligned buffer.
struct AlignedBlock {
    explicit AlignedBlock(std::size_t size)
        : data(static_cast<unsigned char*>(std::aligned_alloc(4096, size))), size(size) {}
    ~AlignedBlock() { std::free(data); }
    unsigned char* data;
    std::size_t size;
};

TEST_F(UDisksSystemTest, OpenDeviceReturnsAWorkingDescriptor) {
    TempDir dir;
    const std::string file = dir.File("open.img");
    CreateFile(file, 16 * kMB, 0, true);
    LoopDevice loop(file);
    ASSERT_TRUE(WaitUntilServiceKnows(loop.Device(), file));

    UDisksOpenResult open = OpenDeviceThroughUDisks(loop.Device(), true, O_EXCL | O_DIRECT);
    ASSERT_GE(open.fd, 0) << open.errorText;
    AlignedBlock block(4096);
    std::memset(block.data, 0xA5, block.size);
    EXPECT_EQ(::pwrite(open.fd, block.data, block.size, 8192), 4096);
    EXPECT_EQ(::fsync(open.fd), 0);
    EXPECT_NE(::fcntl(open.fd, F_GETFL) & O_DIRECT, 0);
    // O_EXCL: the service cannot hand out a second exclusive descriptor meanwhile.
    UDisksOpenResult second = OpenDeviceThroughUDisks(loop.Device(), true, O_EXCL);
    EXPECT_LT(second.fd, 0);
    EXPECT_FALSE(second.errorText.empty());
    if (second.fd >= 0)
        ::close(second.fd);
    ::close(open.fd);

    const std::string content = testing::ReadWholeFile(file);
    ASSERT_EQ(content.size(), static_cast<std::size_t>(16 * kMB));
    EXPECT_EQ(content.substr(8192, 4096), std::string(4096, '\xA5'));
    EXPECT_EQ(content.substr(0, 8192), std::string(8192, '\0'));

    UDisksOpenResult reading = OpenDeviceThroughUDisks(loop.Device(), false, O_DIRECT);
    ASSERT_GE(reading.fd, 0) << reading.errorText;
    std::memset(block.data, 0, block.size);
    EXPECT_EQ(::pread(reading.fd, block.data, block.size, 8192), 4096);
    EXPECT_EQ(block.data[0], 0xA5);
    EXPECT_EQ(::pwrite(reading.fd, block.data, block.size, 0), -1) << "opened read-only";
    ::close(reading.fd);
}

TEST_F(UDisksSystemTest, UnauthorisedUserGetsTheServicesMessage) {
    TempDir dir;
    const std::string file = dir.File("denied.img");
    CreateFile(file, 16 * kMB, 0, true);
    LoopDevice loop(file);
    ASSERT_TRUE(WaitUntilServiceKnows(loop.Device(), file));

    const std::string report = RunAsNobody([&] {
        const int direct = ::open(loop.Device().c_str(), O_RDWR);
        std::string result = direct >= 0 ? "direct open allowed" : "";
        UDisksOpenResult open = OpenDeviceThroughUDisks(loop.Device(), true, O_EXCL);
        return result + (open.fd >= 0 ? "service open allowed" : "|" + open.errorText);
    });
    ASSERT_TRUE(report.starts_with("|")) << report;
    EXPECT_NE(report.find("Not authorized"), std::string::npos) << report;
}

TEST_F(UDisksSystemTest, ARunWithoutRightsAsksTheServiceAndLogsItsRefusal) {
    TempDir dir;
    const std::string file = dir.File("refused.img");
    CreateFile(file, 16 * kMB, 0, true);
    LoopDevice loop(file);
    ASSERT_TRUE(WaitUntilServiceKnows(loop.Device(), file));

    const std::string report = RunAsNobody([&] {
        testing::EngineHarness h;
        TRunOptions options;
        options.access = TAccessType::Physical;
        options.action = TAction::ReadTest;
        options.target = loop.Device();
        const TRunSummary summary = RunTest(options, h.context);
        const auto red = h.view.RedLines();
        return std::string(summary.opened ? "opened" : "refused") + "|" +
               (red.empty() ? "" : red.front());
    });
    EXPECT_TRUE(report.starts_with("refused|File or device error: ")) << report;
    EXPECT_NE(report.find("Not authorized"), std::string::npos) << report;
}

TEST_F(UDisksSystemTest, UnprivilegedUserSeesLabelAndFileSystemFromUdev) {
    TempDir dir;
    const std::string file = dir.File("labelled.img");
    CreateFile(file, 32 * kMB, 0, true);
    ASSERT_EQ(testing::RunCommand("mkfs.vfat -F 16 -n CARD " + file + " >/dev/null"), 0);
    LoopDevice loop(file);
    ASSERT_TRUE(WaitUntilServiceKnows(loop.Device(), file));

    const std::string report = RunAsNobody([&] {
        if (::access(loop.Device().c_str(), R_OK) == 0)
            return std::string("device readable by nobody");
        const TVolumeContents contents = ExamineVolume(loop.Device(), "");
        return std::string(contents.readable ? "readable" : "unreadable") + "|" +
               contents.fileSystem + "|" + contents.label;
    });
    EXPECT_EQ(report, "readable|FAT16|CARD");
}

}  // namespace
}  // namespace drovask
