// Saves and loads through the console as an unlucky or careless user runs them: an image
// named after its own target, a full volume, Ctrl-C, a dying card, a damaged image, a
// FIFO. Each case checks the exit status, the message and the bytes left on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "images/zim_format.h"
#include "tests/images/zlib_check.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CreateFile;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::ProcessResult;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::TempDir;

// 8 MiB is 8388608 bytes, which is 260 tracks of 63 sectors (32256 bytes) plus 2048 bytes, so a
// transfer in tracks ends on a short piece.
constexpr int64_t kDiskSize = 8 * 1048576;

// The console, held to a minute: a run that blocks fails the test instead of hanging it.
// In the foreground, timeout passes a Ctrl-C on once; otherwise it sends it to the
// console and then again to its whole process group, and a second stop signal is the
// user's hard stop.
ProcessResult Cli(std::vector<std::string> arguments, const std::string& interruptWhen = {}) {
    // The prefix goes in front because timeout reads its own options before the program path, and
    // the caller's switches must follow that path. When the minute is up timeout exits with 124, a
    // status no test here expects, so a blocked run shows up as a wrong exit code.
    arguments.insert(arguments.begin(),
                     {"/usr/bin/timeout", "--foreground", "60", DROVASK_CLI_PATH, "/ALL"});
    return testing::RunProgram(arguments, interruptWhen);
}

// An empty part is found in every text, so a case without an expected message has to skip this
// check rather than pass "".
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Bytes that differ from place to place, so that a misplaced or lost piece shows.
std::string Pattern(int64_t size, unsigned seed) {
    // The same size and seed give the same bytes on every call, so a test can rebuild its expected
    // content instead of keeping a copy. Tests that must tell two contents apart use different
    // seeds.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The arithmetic is meant to wrap at 32 bits. The multiplier is odd, so two different seeds
    // cannot start from the same state.
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest bit merely alternates, and the low byte comes round again after 256 steps. A
        // piece displaced by 256 bytes would then look right.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// An existing file is truncated and rewritten in place, keeping its inode, and a symbolic link is
// followed. The stream is a temporary, closed at the end of the statement, so a program started
// afterwards sees the bytes.
void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The iterator gives no fixed order, so the names are sorted before they are compared with a list.
// A temporary file left behind by a save appears here as an extra name.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the first length bytes through the device node, not through the file behind it, so the
// result is what a user of the device would get. The bytes are binary and may include NUL, hence
// the comparison as whole strings.
std::string DeviceBytes(const std::string& device, int64_t length) {
    return testing::CommandOutput("head -c " + std::to_string(length) + " " + device);
}

// Each test gets its own object, so its own folder and a freshly written disk file; nothing a test
// does to the disk carries over to the next. Loop devices and mounts are locals of the test bodies
// and so go before the folder they depend on.
class ConsoleImageSafety : public ::testing::Test {
  protected:
    // Runs before the test body, so every test starts with m_disk holding exactly m_content. The
    // comparisons that prove a disk untouched rest on that.
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        Store(m_disk, m_content);
    }

    // Must stay the first member: members are initialised in declaration order, and m_disk calls
    // m_dir.File().
    TempDir m_dir;
    std::string m_disk = m_dir.File("disk.img");
    // The reference for the disk's original bytes. It stays in memory, so it still holds them when
    // a run has changed the file.
    std::string m_content = Pattern(kDiskSize, 1);
};

// ---- An image that is its own target, or lives on it ----------------------------------

TEST_F(ConsoleImageSafety, AnImageThatSharesStorageWithItsTargetIsRefusedUntouched) {
    // From here the same 8 MiB can be reached under two names, the file and the loop device, and
    // the cases below pair them both ways round.
    LoopDevice loop(m_disk);
    // A second disk image holding a mounted ext4, with an older image on it.
    const std::string fsImage = m_dir.File("fs.img");
    CreateFile(fsImage, 32 * 1048576, 0, true);
    LoopDevice fsLoop(fsImage);
    // The two lazy options set to 0 make mkfs write the inode tables and the journal itself.
    // Otherwise the kernel would go on initialising them after the mount, writing to the target
    // while the test runs. Declared after fsLoop, the file system goes before the device under it.
    MountedFileSystem fs(fsLoop.Device(),
                         "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    const std::string older = fs.MountPoint() + "/old.img";
    const std::string olderContent = Pattern(1048576, 2);
    Store(older, olderContent);
    // Gives the target a second path, so that comparing the two path strings would not reveal that
    // image and target are one file.
    std::filesystem::create_symlink(m_disk, m_dir.File("link.img"));
    // Taken once all the files of the set-up exist, as each refused run must leave exactly this
    // listing. That is also why elsewhere.img is created after the loop.
    const std::vector<std::string> folder = FolderEntries(m_dir.Path());

    // The field says holds the whole sentence expected. The loop appends a line end to it, so a
    // message with more text after that sentence fails too.
    const struct {
        const char* name;
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {"save into the target file itself",
         {"/ACTION=3", "/FILE=" + m_disk, "/START=" + m_disk},
         "The image file " + m_disk + " is the target itself; nothing was done."},
        {"save through a link to the target file",
         {"/ACTION=3", "/FILE=" + m_dir.File("link.img"), "/START=" + m_disk},
         "The image file " + m_dir.File("link.img") + " is the target itself; nothing was done."},
        {"save a loop device into its backing file",
         {"/ACTION=3", "/FILE=" + m_disk, "/START=" + loop.Device()},
         "The image file " + m_disk + " is the backing file of " + loop.Device() +
             ", the target; nothing was done."},
        {"load a loop device from its backing file",
         {"/ACTION=4", "/SURE", "/FILE=" + m_disk, "/START=" + loop.Device()},
         "The image file " + m_disk + " is the backing file of " + loop.Device() +
             ", the target; nothing was done."},
        {"save onto a file system of the target",
         {"/ACTION=3", "/FILE=" + fs.MountPoint() + "/new.img", "/START=" + fsLoop.Device()},
         "The image file " + fs.MountPoint() + "/new.img lies on " + fsLoop.Device() +
             " (mounted at " + fs.MountPoint() +
             "), a file system of the target; nothing was done."},
        {"load from a file system of the target",
         {"/ACTION=4", "/SURE", "/FILE=" + older, "/START=" + fsLoop.Device()},
         "The image file " + older + " lies on " + fsLoop.Device() + " (mounted at " +
             fs.MountPoint() + "), a file system of the target; nothing was done."},
        {"save a disk image file onto the file system mounted from it",
         {"/ACTION=3", "/FILE=" + fs.MountPoint() + "/new.zim", "/START=" + fsImage},
         "The image file " + fs.MountPoint() + "/new.zim lies on " + fsLoop.Device() +
             " (mounted at " + fs.MountPoint() +
             "), a file system of the target; nothing was done."},
    };
    // All cases share the same disks and mount, so damage done by one case also fails the checks
    // of those after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"/ACCESS=2"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = Cli(arguments);
        // Status 2 is what these tests expect of a run that is refused or breaks off with an
        // error; 1 stands for a finished run that found errors, and 3 for one that was interrupted
        // or declined.
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says + "\n")) << result.output;
        // A refusal has to come before the transfer, so the closing line of a finished run must be
        // absent.
        EXPECT_FALSE(Contains(result.output, "Test completed")) << result.output;
        EXPECT_TRUE(ReadWholeFile(m_disk) == m_content) << "the source was touched";
        EXPECT_TRUE(ReadWholeFile(older) == olderContent) << "the older image was touched";
        // mkfs.ext4 creates lost+found itself. A new.img or new.zim left by a refused save would
        // sort between these two names and break the comparison.
        EXPECT_EQ(FolderEntries(fs.MountPoint()),
                  (std::vector<std::string>{"lost+found", "old.img"}));
        EXPECT_EQ(FolderEntries(m_dir.Path()), folder);
        // The refusal must also come before any unmounting of the target: a run that said no but
        // took the file system away would still have disturbed the user.
        EXPECT_TRUE(testing::IsMountPoint(fs.MountPoint())) << "the target was unmounted";
    }

    // The same names on another target are fine.
    const std::string elsewhere = m_dir.File("elsewhere.img");
    // A different seed from m_content, so an image taken from the wrong disk would not match.
    Store(elsewhere, Pattern(kDiskSize, 3));
    // The counter-check: the image path refused above is accepted once the target is a file
    // outside that file system. Without it, a console that refused every save to this mount would
    // pass.
    const ProcessResult save = Cli(
        {"/ACCESS=2", "/ACTION=3", "/FILE=" + fs.MountPoint() + "/new.img", "/START=" + elsewhere});
    EXPECT_EQ(save.exitCode, 0) << save.output;
    EXPECT_TRUE(ReadWholeFile(fs.MountPoint() + "/new.img") == ReadWholeFile(elsewhere));
}

// The target and the device carrying the mount have different names, and what joins them is the
// file behind both. Comparing the image's device with the target's is therefore not enough to
// refuse this.
TEST_F(ConsoleImageSafety, AnImageOnASecondLoopDeviceOfTheTargetsFileIsRefused) {
    // Two loop devices over one file: the image's file system is the target's storage.
    const std::string shared = m_dir.File("shared.img");
    CreateFile(shared, 32 * 1048576, 0, true);
    LoopDevice target(shared);
    LoopDevice second(shared);
    MountedFileSystem fs(second.Device(),
                         "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    const std::string older = fs.MountPoint() + "/old.img";
    const std::string olderContent = Pattern(1048576, 7);
    Store(older, olderContent);
    const struct {
        std::vector<std::string> switches;
        std::string image;
    } cases[] = {
        {{"/ACTION=3"}, fs.MountPoint() + "/new.img"},
        {{"/ACTION=4", "/SURE"}, older},
    };
    for (const auto& c : cases) {
        // The trace uses the first switch, so the action has to come first in each list.
        SCOPED_TRACE(c.switches[0]);
        std::vector<std::string> arguments = {"/ACCESS=2", "/FILE=" + c.image,
                                              "/START=" + target.Device()};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        // The message names the second device, where the file system is mounted, although /START
        // named the first.
        EXPECT_TRUE(
            Contains(result.output, "The image file " + c.image + " lies on " + second.Device() +
                                        " (mounted at " + fs.MountPoint() +
                                        "), a file system of the target; nothing was done."))
            << result.output;
        EXPECT_TRUE(ReadWholeFile(older) == olderContent);
        // Holds for the load as well, as no case may create this file.
        EXPECT_FALSE(std::filesystem::exists(fs.MountPoint() + "/new.img"));
    }
}

// The image lies on a partition while /START names the whole disk, so the console has to connect
// the two; the message names the partition.
TEST_F(ConsoleImageSafety, AnImageOnAPartitionOfTheTargetIsRefused) {
    const std::string partitioned = m_dir.File("parted.img");
    CreateFile(partitioned, 64 * 1048576, 0, true);
    // The script makes a DOS table with a first partition of 30 MiB and a second that takes what
    // remains of the 64 MiB. The doubled backslashes leave \n for the shell's printf to turn into
    // line ends. The table is written before the loop device exists, so it is there when the
    // kernel looks for partitions.
    ASSERT_EQ(RunCommand("printf 'label: dos\\n,30M\\n,\\n' | sfdisk -q " + partitioned), 0);
    LoopDevice loop(partitioned, true, true);
    // The kernel puts a "p" before the partition number when the disk's name ends in a digit, as
    // in loop0p2.
    const std::string second = loop.Device() + "p2";
    if (!std::filesystem::exists(second))
        GTEST_SKIP() << "this kernel shows no partitions of a loop device";
    MountedFileSystem fs(second, "mkfs.ext4 -q -F");
    const ProcessResult result =
        Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + fs.MountPoint() + "/x.img",
             "/START=" + loop.Device()});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_TRUE(Contains(result.output, "lies on " + second + " (mounted at " + fs.MountPoint() +
                                            "), a file system of the target; nothing was done."))
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(fs.MountPoint() + "/x.img"));
}

// ---- Writing to a file that backs a loop device -----------------------------------------

TEST_F(ConsoleImageSafety, WritingActionsOnALoopDevicesBackingFileAreRefused) {
    const std::string fsImage = m_dir.File("fs.img");
    CreateFile(fsImage, 32 * 1048576, 0, true);
    LoopDevice fsLoop(fsImage);
    // Held by pointer so that the test can unmount in the middle, while fsLoop is still attached,
    // and then check the image file.
    auto fs = std::make_unique<MountedFileSystem>(
        fsLoop.Device(), "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    const std::string mountPoint = fs->MountPoint();
    const std::string kept = Pattern(300000, 4);
    Store(mountPoint + "/photo.jpg", kept);
    // Pushes the photo out of the page cache down to the image file, so the file is complete
    // before the console is pointed at it.
    ASSERT_EQ(RunCommand("sync"), 0);
    const std::string loadable = m_dir.File("same-size.img");
    // As large as the target, 32 MiB, so a refusal of the load cannot come from a difference in
    // size.
    Store(loadable, Pattern(32 * 1048576, 5));

    const std::string says = fsImage + " is the backing file of a loop device (" + fsLoop.Device() +
                             ", mounted at " + mountPoint +
                             "): writing to it would corrupt what the loop device holds. Detach "
                             "the loop device first; nothing was done.";
    // Every entry carries /SURE, so it is not a missing confirmation that stops the run. Every
    // entry also needs at least two switches, since the trace below reads the first two.
    const std::vector<std::vector<std::string>> refused = {
        {"/ACTION=1", "/SURE"},
        {"/ACTION=1", "/PATTERN=2", "/DELAYED=AA", "/SURE"},
        {"/ACTION=4", "/SURE", "/FILE=" + loadable},
        {"/ACTION=5", "/SURE"},
    };
    for (const auto& switches : refused) {
        SCOPED_TRACE(switches[0] + " " + switches[1]);
        std::vector<std::string> arguments = {"/ACCESS=2", "/START=" + fsImage};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, says + "\n")) << result.output;
    }
    // Reading it harms nothing.
    const ProcessResult read = Cli({"/ACCESS=2", "/ACTION=0", "/START=" + fsImage});
    EXPECT_EQ(read.exitCode, 0) << read.output;

    // This read may be answered from the page cache, so it does not prove the file's own bytes
    // intact; the e2fsck after the unmount looks at those.
    EXPECT_TRUE(ReadWholeFile(mountPoint + "/photo.jpg") == kept);
    fs.reset();  // unmounted
    // With -n e2fsck changes nothing, and -f makes it check even a file system marked clean.
    // Status 0 means it found no errors. It has to run after the unmount, as a mounted file system
    // can look inconsistent from outside.
    EXPECT_EQ(RunCommand("e2fsck -n -f " + fsImage + " >/dev/null 2>&1"), 0)
        << "the file system on the loop device was damaged";

    // Not mounted, the loop device still reads its file: refused all the same, byte for byte.
    LoopDevice loop(m_disk);
    // Here no mount gives the loop device away, so the console has to find it from the backing
    // file alone.
    const ProcessResult unmounted = Cli({"/ACCESS=2", "/ACTION=5", "/SURE", "/START=" + m_disk});
    EXPECT_EQ(unmounted.exitCode, 2) << unmounted.output;
    EXPECT_TRUE(Contains(unmounted.output, "(" + loop.Device() + ", not mounted)"))
        << unmounted.output;
    EXPECT_TRUE(ReadWholeFile(m_disk) == m_content);
    // The loop device itself is a disk like any other.
    const ProcessResult onLoop =
        Cli({"/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + loop.Device()});
    // Writes to m_disk through the loop device, so this run has to follow the byte comparison
    // above.
    EXPECT_EQ(onLoop.exitCode, 0) << onLoop.output;
}

TEST_F(ConsoleImageSafety, ASaveOverTheBackingFileOfAnotherLoopDeviceIsRefused) {
    // Replacing the file would leave the mounted file system on a deleted file.
    const std::string fsImage = m_dir.File("fs.img");
    CreateFile(fsImage, 32 * 1048576, 0, true);
    LoopDevice fsLoop(fsImage);
    auto fs = std::make_unique<MountedFileSystem>(
        fsLoop.Device(), "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0");
    Store(fs->MountPoint() + "/photo.jpg", Pattern(300000, 6));
    ASSERT_EQ(RunCommand("sync"), 0);
    // The inode number identifies the file itself: writing in place keeps it, while renaming a new
    // file over the path changes it.
    struct stat before {};
    ASSERT_EQ(::stat(fsImage.c_str(), &before), 0);

    // The raw case names the backing file directly. The compressed case reaches it through a link
    // ending in .zim, so both kinds of image name are tried against the same storage.
    for (const char* name : {"raw", "compressed"}) {
        SCOPED_TRACE(name);
        // The name becomes a std::string because comparing two char pointers would compare
        // addresses, not text.
        const std::string image = std::string(name) == "raw" ? fsImage : m_dir.File("fs.zim");
        if (image != fsImage)
            std::filesystem::create_symlink(fsImage, image);
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + image, "/START=" + m_disk});
        EXPECT_EQ(result.exitCode, 2) << result.output;
        // The text begins after the file name, since the two cases give the image different names.
        EXPECT_TRUE(Contains(result.output, " is the backing file of a loop device (" +
                                                fsLoop.Device() + ", mounted at " +
                                                fs->MountPoint() + ")"))
            << result.output;
        // Read again after each run, through the original path. Had a save put a new file there,
        // the path would show another inode while the loop device went on using the old one.
        struct stat after {};
        ASSERT_EQ(::stat(fsImage.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the backing file was replaced";
    }
    // Unmounted first, so that e2fsck sees a file system at rest.
    fs.reset();
    EXPECT_EQ(RunCommand("e2fsck -n -f " + fsImage + " >/dev/null 2>&1"), 0);
}

// ---- The older image survives every save that does not complete ------------------------

TEST_F(ConsoleImageSafety, AFailedSaveLeavesTheOlderImageAsItWas) {
    const std::string small = m_dir.File("small");
    std::filesystem::create_directory(small);
    // With the 2 MiB older image in it, the 6 MiB volume has at most 4 MiB left for the new one.
    ASSERT_EQ(RunCommand("mount -t tmpfs -o size=6m tmpfs " + small), 0);
    // Unmounts however the test ends, including the early return of a failed ASSERT. It is
    // declared after the mount was checked, so it does not run for a mount that failed, and as a
    // local it goes before the fixture removes the folder.
    struct Unmount {
        std::string path;
        ~Unmount() { RunCommand("umount " + path); }
    } unmount{small};

    for (const char* name : {"backup.img", "backup.zim"}) {
        SCOPED_TRACE(name);
        const std::string image = small + "/" + name;
        const std::string older = Pattern(2 * 1048576, 6);
        Store(image, older);
        // 8 MiB of hardly compressible bytes do not fit beside it.
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + image, "/START=" + m_disk});
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, "Error writing image file: No space left on device\n"))
            << result.output;
        EXPECT_TRUE(Contains(result.output, "Test fail: File write error.\n")) << result.output;
        // The failure has to be reported as one of writing: the new image could be created and ran
        // out of room later.
        EXPECT_FALSE(Contains(result.output, "Error creating image file.")) << result.output;
        EXPECT_TRUE(ReadWholeFile(image) == older);
        // The half-written new image must be gone as well, not just the older one kept.
        EXPECT_EQ(FolderEntries(small), std::vector<std::string>{name});
        // Frees the room and clears the name, as the next round expects its own file to be the
        // sole entry.
        std::filesystem::remove(image);
    }

    // A save that completes replaces it.
    const std::string image = m_dir.File("backup.img");
    // The other half of the rule: when the save completes, the older file must give way, with none
    // of its bytes left.
    Store(image, "an older image");
    const ProcessResult done =
        Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + image, "/START=" + m_disk});
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_content);
}

TEST_F(ConsoleImageSafety, CtrlCDuringASaveLeavesTheOlderImageAsItWas) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 4 * 1048576;
    // The delay slows the disk down, which gives the interruption time to arrive before the save
    // is over.
    options.delayMs = 20;
    // The failed chunk read again sector by sector is the moment to press Ctrl-C.
    options.readFail = {{300000, 300512}};
    // The failing range does not start on a sector boundary: 300000 lies in sector 585 (from
    // 299520) and the end reaches into sector 586 (from 300032). Both sectors are in the same
    // track of 63, so one failed chunk leads to the sector-by-sector reading.
    FaultDisk disk(options);
    for (const char* name : {"backup.img", "backup.zim"}) {
        SCOPED_TRACE(name);
        // A folder of its own for each round, apart from m_dir, so that the listing at the end can
        // hold nothing but the image.
        TempDir folder;
        const std::string image = folder.File(name);
        Store(image, "an older image");
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + image, "/START=" + disk.Device()},
                "sector by sector");
        // Status 3 sets a stop by the user apart from an error, which gives 2.
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_TRUE(Contains(result.output, "Test interrupted by user")) << result.output;
        EXPECT_EQ(ReadWholeFile(image), "an older image");
        EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{name});
    }
}

// ---- A dying card: what reads is rescued ---------------------------------------------

TEST_F(ConsoleImageSafety, ASaveOfAFaultyDiskKeepsEveryReadableSector) {
    DROVASK_REQUIRE_FAULT_DISK();
    const std::string backing = m_dir.File("card.bin");
    // Filled before the fault disk opens it, so the card serves known bytes and the saved image
    // can be compared with m_content.
    Store(backing, m_content);
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.backingFile = backing;
    // One bad 4 KiB spot (8 sectors) inside a track of 63 sectors (the I/O unit).
    const int64_t track = 63 * 512;
    // 100 * 32256 + 8192 = 3233792, or 315800h. The spot covers sectors 16 to 23 of its track,
    // leaving readable sectors on both sides, and those are what the save must rescue.
    const int64_t spot = 100 * track + 8192;
    options.readFail = {{static_cast<uint64_t>(spot), static_cast<uint64_t>(spot + 4096)}};
    FaultDisk disk(options);

    for (const char* name : {"rescued.img", "rescued.zim"}) {
        SCOPED_TRACE(name);
        const bool compressed = std::string(name).ends_with(".zim");
        const std::string image = m_dir.File(name);
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + image, "/START=" + disk.Device()});
        // Status 1: the save ran to its end but met errors.
        EXPECT_EQ(result.exitCode, 1) << result.output;
        char line[100];
        // The eight bad sectors must be reported as one range with an exclusive end:
        // [00315800h..00316800h].
        std::snprintf(line, sizeof line,
                      "\nError at range [%.8llXh..%.8llXh]: device read error.\n",
                      static_cast<long long>(spot), static_cast<long long>(spot + 4096));
        // The expected text starts with a line end so that it matches at the start of a line. One
        // is put before the output too, in case the message is its very first line.
        EXPECT_TRUE(Contains("\n" + result.output, line)) << result.output;
        EXPECT_TRUE(Contains(result.output, "Test completed, total 1 errors found."))
            << result.output;
        EXPECT_TRUE(Contains(result.output, "The image misses 4096 bytes")) << result.output;

        std::string saved = ReadWholeFile(image);
        // A compressed image is brought back to raw bytes, by inflating what follows the header,
        // so both kinds go through the same comparison.
        if (compressed) {
            const auto inflated = testing::InflateWhole(
                std::vector<uint8_t>(saved.begin() + kZimHeaderSize, saved.end()));
            ASSERT_TRUE(inflated.has_value());
            saved.assign(inflated->begin(), inflated->end());
        }
        // The image must keep the full size of the disk: unreadable bytes are stored as zeros, not
        // left out, or everything after the spot would move down by 4096 bytes.
        ASSERT_EQ(saved.size(), m_content.size());
        std::string expected = m_content;
        std::fill(expected.begin() + spot, expected.begin() + spot + 4096, '\0');
        EXPECT_TRUE(saved == expected) << "readable sectors of the failed chunk are missing";
    }
}

// ---- A load asks first ----------------------------------------------------------------

TEST_F(ConsoleImageSafety, ALoadAsksBeforeItOverwritesTheTarget) {
    LoopDevice loop(m_disk);
    const std::string image = m_dir.File("other.img");
    // Differs from the disk's own pattern, so the device's bytes tell whether a load took place.
    const std::string other = Pattern(kDiskSize, 7);
    Store(image, other);

    // Without /SURE the console has to ask, and as it finds no terminal it takes "No".
    const ProcessResult declined =
        Cli({"/ACCESS=2", "/ACTION=4", "/FILE=" + image, "/START=" + loop.Device()});
    EXPECT_EQ(declined.exitCode, 3) << declined.output;
    EXPECT_TRUE(Contains(declined.output, "All data on the target device will be DESTROYED"))
        << declined.output;
    EXPECT_TRUE(Contains(declined.output, "No terminal to answer on: taking \"No\"."));
    EXPECT_TRUE(Contains(declined.output, "Nothing was done."));
    EXPECT_TRUE(DeviceBytes(loop.Device(), kDiskSize) == m_content);

    // Same image and device as before, with /SURE as the one difference, so the switch alone
    // decides.
    const ProcessResult sure =
        Cli({"/ACCESS=2", "/ACTION=4", "/SURE", "/FILE=" + image, "/START=" + loop.Device()});
    EXPECT_EQ(sure.exitCode, 0) << sure.output;
    // With /SURE the question must not appear at all.
    EXPECT_FALSE(Contains(sure.output, "DESTROYED"));
    EXPECT_TRUE(DeviceBytes(loop.Device(), kDiskSize) == other);
}

// ---- A damaged compressed image -------------------------------------------------------

TEST_F(ConsoleImageSafety, ADamagedCompressedImageSaysWhatItDidToTheTarget) {
    const std::string zim = m_dir.File("good.zim");
    // The good image is made by the console itself from m_disk, so undamaged it unpacks to
    // m_content.
    ASSERT_EQ(Cli({"/ACCESS=2", "/ACTION=3", "/FILE=" + zim, "/START=" + m_disk}).exitCode, 0);
    const std::string good = ReadWholeFile(zim);

    const std::string target = m_dir.File("target.img");
    CreateFile(target, kDiskSize, 0xEE);
    LoopDevice loop(target);
    // The flag whole tells whether all the data reaches the target before the damage is noticed.
    // Cutting the last 4 bytes takes away just the check value, so the 8 MiB are written in full;
    // garbage in the middle stops the load earlier. An empty reason is not checked.
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
        bool whole;
    } cases[] = {
        {"no check value", good.substr(0, good.size() - 4),
         "the stream ends before its check value", true},
        {"garbage in the middle",
         good.substr(0, good.size() / 2) + std::string(64, '\xFF') +
             good.substr(good.size() / 2 + 64),
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Octal 356 is 0xEE, the filler looked for below. The device is refilled for each case
        // because the one before has overwritten it, and bytes left over would pass for written or
        // unwritten ones.
        RunCommand("dd if=/dev/zero bs=1M count=8 2>/dev/null | tr '\\0' '\\356' | dd of=" +
                   loop.Device() + " bs=1M oflag=direct 2>/dev/null");
        const std::string spoilt = m_dir.File("spoilt.zim");
        Store(spoilt, c.bytes);
        const ProcessResult result =
            Cli({"/ACCESS=2", "/ACTION=4", "/SURE", "/FILE=" + spoilt, "/START=" + loop.Device()});
        EXPECT_EQ(result.exitCode, 2) << result.output;
        // Accepts the message at the start of any line, the first line of the output included.
        EXPECT_TRUE(Contains(result.output, "\nThe image file is damaged at offset ") ||
                    result.output.rfind("The image file is damaged at offset ", 0) == 0)
            << result.output;
        if (!c.reason.empty()) {
            EXPECT_TRUE(Contains(result.output, "): " + c.reason + ".\n")) << result.output;
        }
        const std::size_t at = result.output.find("The target was overwritten up to offset ");
        ASSERT_NE(at, std::string::npos) << result.output;
        // The phrase searched for is 40 characters long, and the 8 after it are the offset in
        // hexadecimal. A load that reached the end prints 00800000, which gives 8388608, the disk
        // size. Changing the wording of the message means changing the 40 as well.
        const long long upTo = std::stoll(result.output.substr(at + 40, 8), nullptr, 16);
        EXPECT_EQ(upTo == kDiskSize, c.whole) << upTo;
        EXPECT_TRUE(Contains(result.output, "Please replug device now")) << result.output;
        EXPECT_TRUE(Contains(result.output, "Test fail: The image file is damaged.\n"))
            << result.output;
        EXPECT_FALSE(Contains(result.output, "Error opening image file.")) << result.output;
        // The device holds what the message says: the image up to there, its old bytes after.
        const std::string device = DeviceBytes(loop.Device(), kDiskSize);
        if (c.whole) {
            EXPECT_TRUE(device == m_content);
        }
        // When the whole image was written this range is empty and the check holds by itself; it
        // counts for the load that stopped part way.
        EXPECT_TRUE(
            std::all_of(device.begin() + upTo, device.end(), [](char b) { return b == '\xEE'; }));
    }
}

// ---- Only regular files are images -----------------------------------------------------

TEST_F(ConsoleImageSafety, AFifoOrAFolderAsTheImageIsRefusedAtOnce) {
    // Opening a FIFO with nobody at its other end can block, so the console has to look at the
    // file type before it opens the image. If it did hang, the time limit in Cli would end the run
    // with the wrong status.
    const std::string fifo = m_dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LoopDevice loop(m_disk);
    const struct {
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {{"/ACTION=3", "/FILE=" + fifo},
         "The image file " + fifo +
             " is a FIFO; an image can only be a regular file or a new "
             "name.\n\nTest fail: Error creating image file.\n"},
        {{"/ACTION=4", "/SURE", "/FILE=" + fifo},
         "The image file " + fifo +
             " is a FIFO; an image can only be a regular file or a new "
             "name.\n\nTest fail: Error opening image file.\n"},
        {{"/ACTION=3", "/FILE=" + m_dir.Path()},
         "The image file " + m_dir.Path() +
             " is a folder; an image can only be a regular file or a new name.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches[0]);
        std::vector<std::string> arguments = {"/ACCESS=2", "/START=" + loop.Device()};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
        // A save that replaced the name with a regular file would destroy the user's FIFO.
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
    // One comparison after the loop covers all the cases, above all the load, which had /SURE and
    // could have written.
    EXPECT_TRUE(DeviceBytes(loop.Device(), kDiskSize) == m_content);
}

}  // namespace
}  // namespace drovask
