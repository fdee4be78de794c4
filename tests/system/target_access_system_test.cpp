// The temporary file on real ext4 volumes, run through the console as root and as a user
// without root (the root reserve is what tells them apart), and the exclusive open of a
// device that was just unmounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/pattern_test.h"
#include "engine/target_access.h"
#include "run/low_level_init.h"
#include "run/run_test.h"
#include "tests/support/address_stamps.h"
#include "tests/support/engine_harness.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/run_options_for.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::CreateFile;
using testing::EngineHarness;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::ProcessResult;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::RunOptionsFor;
using testing::RunProgram;
using testing::TempDir;

constexpr int64_t kVolumeSize = 32 * 1048576;
constexpr const char* kClean = "Test completed, total 0 errors found.";
constexpr const char* kNotEmpty = "Drive is not empty";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int64_t AvailableBytes(const std::string& directory) {
    struct statvfs info {};
    if (::statvfs(directory.c_str(), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// Who runs the console: root, or nobody (no root, so no use of the root reserve).
struct User {
    const char* name;
    std::vector<std::string> prefix;
};
const User kUsers[] = {
    {"Root", {}},
    {"Nobody", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}},
};

ProcessResult Cli(const User& user, const std::vector<std::string>& switches) {
    std::vector<std::string> argv = user.prefix;
    argv.push_back(DROVASK_CLI_PATH);
    argv.insert(argv.end(), switches.begin(), switches.end());
    return RunProgram(argv);
}

// A fresh ext4 volume as mkfs.ext4 makes it, with its usual 5 % root reserve, whose root
// folder anybody may write into.
struct Ext4Volume {
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    std::unique_ptr<MountedFileSystem> fs;
    std::string file;

    explicit Ext4Volume(const std::string& mkfs = "mkfs.ext4 -q -F -m 5") {
        CreateFile(dir.File("volume.img"), kVolumeSize, 0, true);
        loop = std::make_unique<LoopDevice>(dir.File("volume.img"));
        fs = std::make_unique<MountedFileSystem>(loop->Device(), mkfs);
        ::chmod(fs->MountPoint().c_str(), 0777);
        file = fs->MountPoint() + "/" + kTempFileName;
    }
    // The pattern byte goes with the delayed write and its verify (patterns 2 and 3) only.
    std::vector<std::string> Switches(const std::string& pattern, const std::string& byte = "AA") {
        std::vector<std::string> switches = {"/ACCESS=0", "/ACTION=1", "/PATTERN=" + pattern,
                                             "/ALL", "/START=" + fs->MountPoint()};
        if (pattern == "2" || pattern == "3")
            switches.push_back("/DELAYED=" + byte);
        return switches;
    }
    int64_t FileSize() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? -1 : static_cast<int64_t>(size);
    }
};

// The file holds value in every byte.
::testing::AssertionResult FilledWith(const std::string& path, char value) {
    const std::string bytes = ReadWholeFile(path);
    const std::size_t other = bytes.find_first_not_of(value);
    if (other == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " differs at " << other;
}

class TempFileAsUser : public ::testing::TestWithParam<User> {
  protected:
    void SetUp() override { DROVASK_REQUIRE_DEVICES(); }
};

// A healthy fresh volume: no warning, no error, the file fills what this user may have;
// a second delayed write replaces the first one's file at full size; the delayed verify
// checks it and removes it.
TEST_P(TempFileAsUser, DelayedWritesFillTheVolumeWithoutFalseErrors) {
    const User& user = GetParam();
    Ext4Volume volume;
    const int64_t available = AvailableBytes(volume.fs->MountPoint());
    // ext4 takes a few blocks of the free space for the file's own extent tree.
    constexpr int64_t kSlack = 256 * 1024;

    for (const char* byte : {"AA", "55"}) {
        const ProcessResult write = Cli(user, volume.Switches("2", byte));
        EXPECT_EQ(write.exitCode, 0) << byte << "\n" << write.output;
        EXPECT_TRUE(Contains(write.output, kClean)) << write.output;
        EXPECT_FALSE(Contains(write.output, kNotEmpty)) << write.output;
        EXPECT_FALSE(Contains(write.output, "Error")) << write.output;
        const int64_t size = volume.FileSize();
        EXPECT_LE(size, available) << byte;
        EXPECT_GT(size, available - kSlack) << byte << ": the file must fill the free space";
        EXPECT_TRUE(testing::HoldsStampedPattern(
            ReadWholeFile(volume.file), static_cast<uint8_t>(std::strtol(byte, nullptr, 16))));
    }

    const ProcessResult verify = Cli(user, volume.Switches("3", "55"));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_TRUE(Contains(verify.output, kClean)) << verify.output;
    EXPECT_FALSE(std::filesystem::exists(volume.file));
}

// A file of the name that a killed run left behind, filling the volume: its room is
// counted as free, so the new file is as large as on an empty volume.
TEST_P(TempFileAsUser, AFileLeftByAKilledRunGivesItsRoomBack) {
    const User& user = GetParam();
    Ext4Volume volume;
    const int64_t available = AvailableBytes(volume.fs->MountPoint());
    ASSERT_EQ(RunCommand("dd if=/dev/zero of='" + volume.file +
                         "' bs=64k >/dev/null 2>&1; chmod 666 '" + volume.file + "'"),
              0);
    ASSERT_LT(AvailableBytes(volume.fs->MountPoint()), 1048576) << "the leftover fills the volume";

    const ProcessResult write = Cli(user, volume.Switches("2"));
    EXPECT_EQ(write.exitCode, 0) << write.output;
    EXPECT_FALSE(Contains(write.output, kNotEmpty)) << write.output;
    EXPECT_GT(volume.FileSize(), available - 256 * 1024);
    EXPECT_TRUE(testing::HoldsStampedPattern(ReadWholeFile(volume.file), 0xAA));
}

INSTANTIATE_TEST_SUITE_P(Console, TempFileAsUser, ::testing::ValuesIn(kUsers),
                         [](const ::testing::TestParamInfo<User>& info) {
                             return info.param.name;
                         });

// The warning about a volume that is not empty counts what users may have: on a fresh
// volume (with or without a root reserve) there is none, with a third used there is one.
TEST(TempFileSpace, NotEmptyWarningLeavesTheRootReserveOut) {
    DROVASK_REQUIRE_DEVICES();
    struct Case {
        const char* mkfs;
        int64_t used;
        bool warned;
    } cases[] = {
        {"mkfs.ext4 -q -F -m 5", 0, false},
        {"mkfs.ext4 -q -F -m 0", 0, false},
        {"mkfs.ext4 -q -F -m 25", 0, false},
        {"mkfs.ext4 -q -F -m 5", kVolumeSize / 3, true},
    };
    for (const Case& c : cases) {
        Ext4Volume volume(c.mkfs);
        if (c.used > 0)
            CreateFile(volume.fs->MountPoint() + "/data.bin", c.used, 0x11);
        EngineHarness h;
        TOpenedTarget target =
            OpenTempFile(volume.fs->MountPoint(), TAccess::ReadWrite, false, h.view);
        ASSERT_TRUE(target.handle) << c.mkfs;
        EXPECT_EQ(!h.view.questions.empty(), c.warned) << c.mkfs << " with " << c.used << " used";
        CloseTarget(target.handle);
    }
}

// Whatever bears the temporary file's name and is no regular file is refused as what it
// is, for writing and for the delayed verify, and is left as it was: a device node of that
// name on a volume someone brought must never lead the run onto a device.
TEST(TempFileName, AnythingButARegularFileIsRefusedAsWhatItIs) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("other.img"), 1048576, 0x5A);
    LoopDevice other(dir.File("other.img"));
    struct stat device {};
    ASSERT_EQ(::stat(other.Device().c_str(), &device), 0);

    struct Case {
        const char* name;
        std::function<int(const std::string&)> make;
        std::string says;
        std::string kind;  // what `stat -c %F` shows afterwards
    } cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666); },
         "is a FIFO, not a regular file.", "fifo"},
        {"character device",
         [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
         "is a character device, not a regular file.", "character special file"},
        {"block device",
         [&](const std::string& p) { return ::mknod(p.c_str(), S_IFBLK | 0666, device.st_rdev); },
         "is a block device, not a regular file.", "block special file"},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0777); },
         "is a folder, not a regular file.", "directory"},
    };
    Ext4Volume volume;
    for (const Case& c : cases) {
        ASSERT_EQ(c.make(volume.file), 0) << c.name;
        for (TPatternVariant mode : {TPatternVariant::SmallSet, TPatternVariant::DelayedWrite,
                                     TPatternVariant::DelayedVerify}) {
            EngineHarness h;
            const TRunSummary summary =
                RunTest(RunOptionsFor(TAccessType::TempFile, volume.fs->MountPoint(),
                                      TAction::WriteTest, mode),
                        h.context);
            EXPECT_FALSE(summary.opened) << c.name << " " << mode;
            ASSERT_EQ(h.view.RedLines().size(), 1u) << c.name << " " << mode;
            EXPECT_TRUE(Contains(h.view.RedLines()[0], c.says)) << h.view.RedLines()[0];
        }
        EXPECT_EQ(CommandOutput("stat -c %F '" + volume.file + "'"), c.kind + "\n") << c.name;
        std::filesystem::remove(volume.file);
    }
    // The console says the same, and fails.
    ASSERT_EQ(::mkfifo(volume.file.c_str(), 0666), 0);
    const ProcessResult result = Cli(kUsers[0], volume.Switches("0"));
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output, "File or device error: " + volume.file +
                                            " is a FIFO, not a regular file.\n"))
        << result.output;
    EXPECT_TRUE(FilledWith(dir.File("other.img"), 0x5A)) << "the device behind the node";
}

// A file of the temporary file's name may be another name (a hard link) of a file that
// somebody keeps on the volume: the writing runs put a new file in its place and leave
// that file as it was.
TEST(TempFileName, AHardLinkOfAKeptFileIsReplacedNotWrittenThrough) {
    DROVASK_REQUIRE_DEVICES();
    Ext4Volume volume;
    const std::string kept = volume.fs->MountPoint() + "/photos.bin";
    for (const char* pattern : {"0", "2"}) {
        SCOPED_TRACE(std::string("/PATTERN=") + pattern);
        CreateFile(kept, 1048576, 0x5A);
        ASSERT_EQ(::link(kept.c_str(), volume.file.c_str()), 0);
        const ProcessResult run = Cli(kUsers[0], volume.Switches(pattern));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(FilledWith(kept, 0x5A)) << "the kept file was written through its other name";
        EXPECT_EQ(std::filesystem::file_size(kept), 1048576u);
        std::error_code ignored;
        std::filesystem::remove(volume.file, ignored);
        std::filesystem::remove(kept, ignored);
    }
}

// An empty target says so instead of "Invalid handle.".
// The open keeps the geometry it queried, the logical sector size with it. Low level
// initialization builds its table on that geometry and refuses a device of 4096-byte
// sectors before it reads anything.
TEST(OpenedTarget, KeepsTheGeometryAndTheSectorSizeItQueried) {
    DROVASK_REQUIRE_DEVICES();
    constexpr int64_t kDiskSize = 64 * 1048576;  // 8 cylinders of 255 x 63 x 512
    TempDir dir;
    const std::string image = dir.File("disk.img");
    CreateFile(image, kDiskSize, 0, true);
    struct Case {
        const char* title;
        bool loop;
        uint32_t sectorSize;
    } const cases[] = {
        {"an image file", false, 512},
        {"a loop device", true, 512},
        {"a loop device of 4096-byte sectors", true, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<LoopDevice> loop;
        std::string path = image;
        if (c.loop) {
            loop = std::make_unique<LoopDevice>(image);
            ASSERT_TRUE(loop->Attached());
            path = loop->Device();
            if (c.sectorSize != 512 &&
                RunCommand("losetup --sector-size " + std::to_string(c.sectorSize) + " " + path +
                           " >/dev/null 2>&1") != 0) {
                std::printf("skipped %s: losetup cannot set the sector size here\n", c.title);
                continue;
            }
        }
        TOpenedTarget target = OpenPhysicalDrive(path, TAccess::Read);
        ASSERT_TRUE(target.handle) << target.error;
        EXPECT_EQ(target.geometry.bytesPerSector, c.sectorSize);
        EXPECT_EQ(target.geometry.tracksPerCylinder, 255u);
        EXPECT_EQ(target.geometry.sectorsPerTrack, 63u);
        EXPECT_EQ(target.geometry.cylinders, uint64_t(kDiskSize) / (255 * 63 * c.sectorSize));

        EngineHarness h;
        TPartitionJob listOnly;
        listOnly.console = true;
        TTestResult result;
        LowLevelInit(target.handle.get(), target.geometry, target.size, listOnly, result,
                     h.context);
        // The table is listed on either; a new one is made on 512-byte sectors only.
        EXPECT_EQ(result.Status, trOk) << result.Message;
        ASSERT_FALSE(h.view.log.empty());
        EXPECT_EQ(h.view.log.front().text,
                  path + ": 67108864 bytes, " +
                      (c.sectorSize == 512 ? "8 cylinders" : "1 cylinders") +
                      " of 255 heads and 63 sectors.");
        if (c.sectorSize != 512) {
            TPartitionJob newTable = listOnly;
            newTable.newSystemId = 0x0C;
            newTable.skipQuestion = true;
            LowLevelInit(target.handle.get(), target.geometry, target.size, newTable, result,
                         h.context);
            EXPECT_EQ(result.Status, trInvalidHandle);
            EXPECT_EQ(result.Message,
                      "The device's logical sector is 4096 bytes: partition tables and FAT "
                      "volumes are made here for 512-byte sectors only.");
        }
        CloseTarget(target.handle);
    }
}

TEST(EmptyTarget, SaysTheTargetIsEmpty) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    const std::string image = dir.File("empty.img");
    CreateFile(image, 0);
    Ext4Volume volume;
    CreateFile(volume.file, 0);
    struct Case {
        TRunOptions options;
        std::string says;
    } cases[] = {
        {RunOptionsFor(TAccessType::Physical, image, TAction::ReadTest), "The target " + image},
        {RunOptionsFor(TAccessType::Physical, image, TAction::WriteTest), "The target " + image},
        {RunOptionsFor(TAccessType::TempFile, volume.fs->MountPoint(), TAction::WriteTest,
                       TPatternVariant::DelayedVerify),
         "The target " + volume.file},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        EXPECT_FALSE(RunTest(c.options, h.context).opened) << c.says;
        EXPECT_EQ(h.view.RedLines(), std::vector<std::string>{"File or device error: " + c.says +
                                                              " is empty (size 0)."});
    }
    const ProcessResult result =
        Cli(kUsers[0], {"/ACCESS=2", "/ACTION=1", "/SURE", "/ALL", "/START=" + image});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output, "The target " + image + " is empty (size 0).\n"))
        << result.output;
    EXPECT_EQ(std::filesystem::file_size(image), 0u);
}

// Another program fills the volume while the test runs on a slow disk: the room of the
// temporary file was reserved when it was opened, so the test sees no error.
TEST(TempFileSpace, AnotherWriterFillingTheVolumeCausesNoFalseErrors) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    const std::string backing = dir.File("backing");
    CreateFile(backing, 16 * 1048576, 0, true);
    ASSERT_EQ(RunCommand("mkfs.ext4 -q -F -m 0 " + backing + " >/dev/null 2>&1"), 0);
    testing::FaultDiskOptions options;
    options.size = 16 * 1048576;
    options.backingFile = backing;
    options.delayMs = 2;
    testing::FaultDisk disk(options);
    MountedFileSystem volume(disk.Device(), "true");
    const std::string file = volume.MountPoint() + "/" + kTempFileName;

    testing::StartedProgram cli(
        {DROVASK_CLI_PATH, "/ACCESS=0", "/ACTION=1", "/ALL", "/START=" + volume.MountPoint()});
    bool reserved = false;
    for (int waited = 0; waited < 20000 && !reserved; waited += 5) {
        struct stat info {};
        reserved = ::stat(file.c_str(), &info) == 0 && info.st_blocks > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reserved);
    const std::string filler = volume.MountPoint() + "/filler.bin";
    EXPECT_NE(RunCommand("dd if=/dev/zero of='" + filler + "' bs=64k conv=fsync >/dev/null 2>&1"),
              0)
        << "the other writer runs out of space";
    EXPECT_LT(AvailableBytes(volume.MountPoint()), 65536) << "the volume is full";
    const ProcessResult result = cli.Wait();

    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, kClean)) << result.output;
    EXPECT_FALSE(Contains(result.output, "Error")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A temporary file fills the volume it is on: on the volume of the user's home (or of the
// running system) every program that writes there fails for the time of the test, so the
// run asks first. Without a terminal nobody agrees and nothing is written; /SURE agrees.
TEST(TempFileOnTheHomeVolume, AsksBeforeItFillsIt) {
    DROVASK_REQUIRE_DEVICES();
    Ext4Volume volume;
    const std::string home = volume.fs->MountPoint() + "/home";
    std::filesystem::create_directory(home);
    TempDir elsewhere;
    const std::string question = volume.fs->MountPoint() +
                                 " is on the volume that holds the home folder " + home +
                                 ". The test's temporary file fills all its free space";
    const struct {
        const char* name;
        std::string home;
        std::vector<std::string> more;
        bool asked;
        int exitCode;
    } cases[] = {
        {"no terminal", home, {}, true, 3},
        {"/SURE", home, {"/SURE"}, false, 0},
        {"the home on another volume", elsewhere.Path(), {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ACCESS=0", "/ACTION=1", "/ALL",
                                         "/START=" + volume.fs->MountPoint()};
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        const ProcessResult run = RunProgram(argv, {}, {"HOME=" + c.home});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(Contains(run.output, question), c.asked) << run.output;
        EXPECT_EQ(Contains(run.output, kClean), !c.asked) << run.output;
        EXPECT_FALSE(std::filesystem::exists(volume.file));
    }
    {
        SCOPED_TRACE("answered at a terminal");
        testing::TerminalProgram asked({"/usr/bin/env", "HOME=" + home, DROVASK_CLI_PATH,
                                        "/ACCESS=0", "/ACTION=1", "/ALL",
                                        "/START=" + volume.fs->MountPoint()});
        ASSERT_TRUE(asked.WaitFor("Go on?"));
        EXPECT_FALSE(std::filesystem::exists(volume.file)) << "written before the answer";
        asked.Type("y\n");
        const ProcessResult run = asked.Wait();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, kClean)) << run.output;
    }
}

// A disk image on a volume that runs full cannot be written whole: a write test or an erase
// of it fails there and says why, instead of "0 errors" over an image whose end still
// holds what the user asked to erase.
TEST(ImageOnAFullVolume, AWritingRunFailsWhereTheVolumeIsFull) {
    DROVASK_REQUIRE_DEVICES();
    for (const char* action : {"/ACTION=1", "/ACTION=5"}) {
        SCOPED_TRACE(action);
        TempDir dir;
        ASSERT_EQ(::mount("none", dir.Path().c_str(), "tmpfs", 0, "size=2m"), 0);
        const std::string image = dir.File("card.img");
        const std::string secret = "SECRET-DATA-AT-THE-END";
        ASSERT_EQ(RunCommand("truncate -s 16M " + image + " && printf " + secret + " | dd of=" +
                             image + " bs=1 seek=" + std::to_string(16 * 1048576 - 4096) +
                             " conv=notrunc status=none"),
                  0);
        const ProcessResult result =
            RunProgram({DROVASK_CLI_PATH, "/ACCESS=2", action, "/SURE", "/ALL", "/START=" + image});
        const std::string left = ReadWholeFile(image);
        ::umount2(dir.Path().c_str(), MNT_DETACH);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, "The volume that holds the target file is full"))
            << result.output;
        EXPECT_FALSE(Contains(result.output, "0 errors found in total")) << result.output;
        EXPECT_FALSE(Contains(result.output, "device write error")) << result.output;
        EXPECT_NE(left.find(secret), std::string::npos) << "the image was written past the volume";
    }
}

// Writing to a device unmounts its file systems and says which; an exclusive hold that
// ends a moment later (as udev's probe after an unmount does) only delays the run.
TEST(ExclusiveOpen, UnmountsSaysSoAndWaitsOutABriefHolder) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("disk.img"), 8 * 1048576, 0, true);
    LoopDevice loop(dir.File("disk.img"));
    MountedFileSystem fs(loop.Device(), "mkfs.ext4 -q -F");

    const ProcessResult result = RunProgram(
        {DROVASK_CLI_PATH, "/ACCESS=2", "/ACTION=1", "/SURE", "/ALL", "/START=" + loop.Device()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(
        Contains(result.output, "Unmounted " + loop.Device() + " from " + fs.MountPoint() + ".\n"))
        << result.output;
    EXPECT_TRUE(CommandOutput("findmnt -rn -S " + loop.Device()).empty());

    const int holder = ::open(loop.Device().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(holder);
    });
    EngineHarness h;
    const TRunSummary summary =
        RunTest(RunOptionsFor(TAccessType::Physical, loop.Device(), TAction::WriteTest), h.context);
    release.join();
    EXPECT_TRUE(summary.opened) << (h.view.RedLines().empty() ? "" : h.view.RedLines()[0]);
    EXPECT_EQ(summary.totalErrors, 0);
}

}  // namespace
}  // namespace drovask
