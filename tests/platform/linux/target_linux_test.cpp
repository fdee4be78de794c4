// Transfers through OpenTargetPath on real files, file systems and loop devices.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/aligned_buffer.h"
#include "platform/disks.h"
#include "tests/support/fault_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using testing::CreateFile;
using testing::LoopDevice;
using testing::MountedFileSystem;
using testing::ReadWholeFile;
using testing::TempDir;

constexpr int64_t kMiB = 1 << 20;

// Bytes that differ from one offset to the next, so a misplaced byte shows.
uint8_t PatternByte(int64_t offset, uint8_t seed) {
    return static_cast<uint8_t>((offset * 7 + offset / 251 + seed) & 0xFF);
}

void FillPattern(uint8_t* data, int64_t length, int64_t offset, uint8_t seed) {
    for (int64_t i = 0; i < length; ++i)
        data[i] = PatternByte(offset + i, seed);
}

// Offset of the first byte of data that is not the pattern, or -1.
int64_t FirstMismatch(const uint8_t* data, int64_t length, int64_t offset, uint8_t seed) {
    for (int64_t i = 0; i < length; ++i)
        if (data[i] != PatternByte(offset + i, seed))
            return offset + i;
    return -1;
}

std::unique_ptr<Target> Open(const std::string& path, OpenFlags flags) {
    OpenResult result = OpenTargetPath(path, flags);
    EXPECT_TRUE(result.target) << path << ": " << std::strerror(result.error);
    return std::move(result.target);
}

OpenFlags Writable() {
    OpenFlags flags;
    flags.write = true;
    return flags;
}

// The status flags of every descriptor this process holds on path, as the kernel
// reports them in /proc/self/fdinfo.
std::vector<int> DescriptorFlagsOn(const std::string& path) {
    std::vector<int> flags;
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != wanted)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                flags.push_back(std::stoi(octal, nullptr, 8));
                break;
            }
        }
    }
    return flags;
}

// The backing file's bytes [offset, offset + length).
std::string BackingBytes(const std::string& file, int64_t offset, int64_t length) {
    return ReadWholeFile(file).substr(offset, length);
}

// ---- regular files ----

TEST(TargetFileTest, ReportsSizeAndPathOfExistingFile) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB + 300, 0x11);
    auto target = Open(file, {});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Size(), kMiB + 300);
    EXPECT_EQ(target->Path(), file);
}

// A file whose name no longer leads anywhere (its stick was pulled, say) is gone.
TEST(TargetFileTest, IsPresentWhileItsNameLeadsToIt) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB);
    auto target = Open(file, {});
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->Present());
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_FALSE(target->Present());
}

TEST(TargetFileTest, OpensOneDirectAndOneWriteThroughDescriptorAndClosesBoth) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB);
    {
        auto target = Open(file, Writable());
        ASSERT_TRUE(target);
        const std::vector<int> flags = DescriptorFlagsOn(file);
        ASSERT_EQ(flags.size(), 2u);
        int direct = 0;
        for (int f : flags) {
            // What bypasses the page cache reaches the device; what goes through it
            // must be written through.
            EXPECT_TRUE((f & O_DIRECT) || (f & O_DSYNC) == O_DSYNC) << std::hex << f;
            EXPECT_EQ(f & O_ACCMODE, O_RDWR);
            direct += (f & O_DIRECT) ? 1 : 0;
        }
        EXPECT_EQ(direct, 1) << "one direct descriptor, one for unaligned remainders";
    }
    EXPECT_TRUE(DescriptorFlagsOn(file).empty());
}

// Whole-sector chunks and a last chunk of 300 bytes, as the actions stream a target
// whose size is no multiple of the sector.
TEST(TargetFileTest, AlignedChunksAndUnalignedTailRoundTrip) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    const int64_t size = kMiB + 300;
    CreateFile(file, size, 0x00);
    const int64_t chunk = 256 * 1024;
    AlignedBuffer buffer(chunk);
    {
        auto target = Open(file, Writable());
        ASSERT_TRUE(target);
        for (int64_t offset = 0; offset < size; offset += chunk) {
            const int64_t length = std::min(chunk, size - offset);
            FillPattern(buffer.data(), length, offset, 3);
            ASSERT_EQ(target->WriteAt(offset, buffer.data(), length).count, length)
                << "at " << offset;
        }
        EXPECT_EQ(target->Flush().error, 0);
    }
    const std::string content = ReadWholeFile(file);
    ASSERT_EQ(static_cast<int64_t>(content.size()), size);
    EXPECT_EQ(FirstMismatch(reinterpret_cast<const uint8_t*>(content.data()), size, 0, 3), -1);

    auto target = Open(file, {});
    ASSERT_TRUE(target);
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t length = std::min(chunk, size - offset);
        std::memset(buffer.data(), 0xEE, chunk);
        ASSERT_EQ(target->ReadAt(offset, buffer.data(), length).count, length) << "at " << offset;
        EXPECT_EQ(FirstMismatch(buffer.data(), length, offset, 3), -1);
    }
}

TEST(TargetFileTest, ShortReadAtEndReturnsTheBytesThereAndThenZero) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB + 300, 0x5A);
    auto target = Open(file, {});
    ASSERT_TRUE(target);
    AlignedBuffer buffer(kMiB);
    const TTransfer tail = target->ReadAt(kMiB, buffer.data(), kMiB);
    EXPECT_EQ(tail.count, 300);
    EXPECT_EQ(tail.error, 0);
    EXPECT_EQ(ClassifyTransfer(*target, tail, kMiB), TTransferOutcome::Short);
    EXPECT_EQ(buffer.data()[0], 0x5A);
    EXPECT_EQ(buffer.data()[299], 0x5A);
    const TTransfer past = target->ReadAt(kMiB + 300, buffer.data(), kMiB);
    EXPECT_EQ(past.count, 0);
    EXPECT_EQ(past.error, 0);
}

// A temporary file ends at 2 GiB - 1 on FAT; the same shape, smaller: it grows by
// sector-multiple writes and ends with an odd one.
TEST(TargetFileTest, CreatedFileGrowsAndEndsWithOddLength) {
    TempDir dir;
    const std::string file = dir.File("$drovask.tmp");
    CreateFile(file, 3 * kMiB, 0x77);  // an old file is truncated
    OpenFlags flags = Writable();
    flags.create = true;
    auto target = Open(file, flags);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Size(), 0);
    EXPECT_EQ(std::filesystem::file_size(file), 0u);

    const int64_t size = 2 * kMiB - 1;
    AlignedBuffer buffer(kMiB);
    for (int64_t offset = 0; offset < size; offset += kMiB) {
        const int64_t length = std::min(kMiB, size - offset);
        FillPattern(buffer.data(), length, offset, 9);
        ASSERT_EQ(target->WriteAt(offset, buffer.data(), length).count, length);
    }
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), size);
    const std::string content = ReadWholeFile(file);
    EXPECT_EQ(FirstMismatch(reinterpret_cast<const uint8_t*>(content.data()), size, 0, 9), -1);
}

TEST(TargetFileTest, UnalignedPositionAndBufferStillRoundTrip) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB, 0x00);
    AlignedBuffer storage(64 * 1024 + 1);
    uint8_t* const unaligned = storage.data() + 1;
    auto target = Open(file, Writable());
    ASSERT_TRUE(target);

    struct Case {
        int64_t offset;
        int64_t length;
        uint8_t* buffer;
    };
    const Case cases[] = {
        {1000, 5000, storage.data()},  // position off the sector grid
        {8192, 4096, unaligned},       // aligned position, unaligned memory
        {65536, 512 * 3 + 17, unaligned},
    };
    for (const Case& c : cases) {
        FillPattern(c.buffer, c.length, c.offset, 21);
        ASSERT_EQ(target->WriteAt(c.offset, c.buffer, c.length).count, c.length)
            << "at " << c.offset;
    }
    for (const Case& c : cases) {
        std::memset(c.buffer, 0, c.length);
        ASSERT_EQ(target->ReadAt(c.offset, c.buffer, c.length).count, c.length)
            << "at " << c.offset;
        EXPECT_EQ(FirstMismatch(c.buffer, c.length, c.offset, 21), -1) << "at " << c.offset;
    }
    const std::string content = ReadWholeFile(file);
    EXPECT_EQ(content[999], 0) << "the byte before an unaligned write is untouched";
    EXPECT_EQ(content[6000], 0) << "the byte after an unaligned write is untouched";
}

TEST(TargetFileTest, DeleteOnCloseRemovesTheFileAndOnlyThen) {
    TempDir dir;
    const std::string deleted = dir.File("deleted.tmp");
    const std::string kept = dir.File("kept.tmp");
    for (const auto& [path, deleteOnClose] : {std::pair{deleted, true}, std::pair{kept, false}}) {
        OpenFlags flags = Writable();
        flags.create = true;
        flags.deleteOnClose = deleteOnClose;
        auto target = Open(path, flags);
        ASSERT_TRUE(target);
        EXPECT_TRUE(std::filesystem::exists(path));
        target.reset();
        EXPECT_EQ(std::filesystem::exists(path), !deleteOnClose) << path;
    }
}

TEST(TargetFileTest, FailedOpensGiveTheSystemError) {
    TempDir dir;
    OpenFlags create = Writable();
    create.create = true;
    create.deleteOnClose = true;
    struct Case {
        std::string path;
        OpenFlags flags;
        int error;
    };
    const Case cases[] = {
        {dir.File("missing.img"), {}, ENOENT},
        {dir.File("no-such-dir/$drovask.tmp"), create, ENOENT},
        {dir.Path(), {}, EISDIR},
        {"/dev/null", {}, ENOTBLK},  // neither a disk nor a file
    };
    for (const Case& c : cases) {
        const OpenResult result = OpenTargetPath(c.path, c.flags);
        EXPECT_FALSE(result.target) << c.path;
        EXPECT_EQ(result.error, c.error) << c.path << ": " << std::strerror(result.error);
    }
}

TEST(TargetFileTest, WriteToReadOnlyTargetFailsWithErrno) {
    TempDir dir;
    const std::string file = dir.File("image.img");
    CreateFile(file, kMiB);
    auto target = Open(file, {});
    ASSERT_TRUE(target);
    AlignedBuffer buffer(4096);
    const TTransfer written = target->WriteAt(0, buffer.data(), 4096);
    EXPECT_EQ(written.count, 0);
    EXPECT_EQ(written.error, EBADF);
    EXPECT_EQ(ClassifyTransfer(*target, written, 4096), TTransferOutcome::DeviceError);
    EXPECT_EQ(target->ReadAt(-1, buffer.data(), 4096).error, EINVAL);
}

// ---- file systems without O_DIRECT ----

// A ramfs mounted for one test.
class RamFs {
  public:
    RamFs() {
        if (::mount("none", m_dir.Path().c_str(), "ramfs", 0, nullptr) == 0)
            m_mounted = true;
    }
    ~RamFs() {
        if (m_mounted)
            ::umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    std::string File(const std::string& name) const { return m_dir.File(name); }

  private:
    TempDir m_dir;
    bool m_mounted = false;
};

void ExpectRoundTripWithOddTail(const std::string& file) {
    OpenFlags flags = Writable();
    flags.create = true;
    flags.deleteOnClose = true;
    auto target = Open(file, flags);
    ASSERT_TRUE(target);
    const int64_t size = kMiB + 300;
    AlignedBuffer buffer(size);
    FillPattern(buffer.data(), size, 0, 42);
    ASSERT_EQ(target->WriteAt(0, buffer.data(), size).count, size);
    ASSERT_EQ(target->Flush().error, 0);
    std::memset(buffer.data(), 0, size);
    ASSERT_EQ(target->ReadAt(0, buffer.data(), size + 4096).count, size);
    EXPECT_EQ(FirstMismatch(buffer.data(), size, 0, 42), -1);
}

TEST(TargetFallbackTest, RamFsRefusesDirectAndTargetOpensWithoutIt) {
    DROVASK_REQUIRE_DEVICES();  // mounting needs root
    RamFs ramfs;
    ASSERT_TRUE(ramfs.Mounted());
    const std::string file = ramfs.File("$drovask.tmp");
    OpenFlags flags = Writable();
    flags.create = true;
    auto target = Open(file, flags);
    ASSERT_TRUE(target);
    const std::vector<int> descriptors = DescriptorFlagsOn(file);
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0] & O_DIRECT, 0);
    EXPECT_EQ(descriptors[0] & O_DSYNC, O_DSYNC);
    target.reset();
    ExpectRoundTripWithOddTail(file);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TargetFallbackTest, SharedMemoryRoundTrips) {
    if (!std::filesystem::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm on this machine";
    TempDir dir("/dev/shm");
    ExpectRoundTripWithOddTail(dir.File("$drovask.tmp"));
}

// A reservation keeps the file's size, and one that does not fit leaves no room taken.
TEST(TargetAllocateTest, ReservesRoomOrGivesItAllBack) {
    DROVASK_REQUIRE_DEVICES();
    TempDir dir;
    CreateFile(dir.File("volume.img"), 16 * kMiB, 0, true);
    LoopDevice loop(dir.File("volume.img"));
    MountedFileSystem volume(loop.Device(), "mkfs.ext4 -q -F -m 0");
    const std::string path = volume.MountPoint() + "/$drovask.tmp";
    OpenFlags flags;
    flags.write = flags.create = true;
    OpenResult open = OpenTargetPath(path, flags);
    ASSERT_TRUE(open.target);
    struct stat info {};

    EXPECT_EQ(open.target->Allocate(64 * kMiB), ENOSPC);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_blocks, 0) << "a refused reservation takes no room";

    EXPECT_EQ(open.target->Allocate(4 * kMiB), 0);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the size stays as it was";
    EXPECT_GE(info.st_blocks * 512, 4 * kMiB);
}

// ---- loop devices ----

class TargetDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        m_backing = m_dir.File("disk.img");
        CreateFile(m_backing, 2 * kMiB, 0xC3);
        m_loop = std::make_unique<LoopDevice>(m_backing);
    }

    const std::string& Device() const { return m_loop->Device(); }

    TempDir m_dir;
    std::string m_backing;
    std::unique_ptr<LoopDevice> m_loop;
};

TEST_F(TargetDeviceTest, SizeIsTheDeviceSize) {
    auto target = Open(Device(), {});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Size(), 2 * kMiB);
    EXPECT_EQ(target->Path(), Device());
}

// A device is there while the kernel lists it and its node leads to it. The node of the
// test's own stands for the one udev keeps under /dev and removes when the device goes.
TEST_F(TargetDeviceTest, IsPresentWhileItsNodeLeadsToIt) {
    struct stat device {};
    ASSERT_EQ(::stat(Device().c_str(), &device), 0);
    const std::string node = m_dir.File("node");
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
    auto target = Open(node, {});
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->Present());
    // Another device under its name is not the one the run holds.
    ASSERT_EQ(::unlink(node.c_str()), 0);
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600,
                      makedev(major(device.st_rdev), minor(device.st_rdev) + 1)),
              0);
    EXPECT_FALSE(target->Present());
    ASSERT_EQ(::unlink(node.c_str()), 0);
    EXPECT_FALSE(target->Present());
}

// A device being pulled out fails a moment before its node goes: the target waits for
// that moment the first time it is found still there.
TEST_F(TargetDeviceTest, ANodeThatGoesAMomentLaterIsSeenGone) {
    struct stat device {};
    ASSERT_EQ(::stat(Device().c_str(), &device), 0);
    const std::string node = m_dir.File("node");
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
    auto target = Open(node, {});
    ASSERT_TRUE(target);
    std::thread udev([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ::unlink(node.c_str());
    });
    const bool present = target->Present();
    udev.join();
    EXPECT_FALSE(present);
}

// What a device does once a read failed tells a bad spot from a device on its way out: one
// that still reads what it read before is failing, not leaving, and is present although its
// node goes a moment later (the next failure sees that); one that reads nothing any more is
// given its moment to leave, also right after reads that worked.
TEST(TargetPresenceTest, AFailedDeviceIsLeavingUnlessItStillAnswers) {
    DROVASK_REQUIRE_FAULT_DISK();
    using testing::FaultDisk;
    using testing::FaultDiskOptions;
    struct Case {
        const char* name;
        bool vanishes;  // every transfer fails from a point on; else one range fails
        bool present;
    };
    const Case cases[] = {
        {"a bad spot, the device still answers", false, true},
        {"the device answers no more", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultDiskOptions options;
        options.size = 4 * kMiB;
        if (c.vanishes)
            options.vanishAfter = 2 * kMiB;  // udev's probe of the new device reads some of it
        else
            options.readFail = {{3 * kMiB, 3 * kMiB + 4096}};
        FaultDisk disk(options);
        TempDir dir;
        struct stat device {};
        ASSERT_EQ(::stat(disk.Device().c_str(), &device), 0);
        const std::string node = dir.File("node");
        ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
        auto target = Open(node, {});
        ASSERT_TRUE(target);
        AlignedBuffer buffer(65536);
        ASSERT_EQ(target->ReadAt(0, buffer.data(), 65536).error, 0);
        // Read on until a read fails: the vanishing disk soon, the other at its bad spot.
        TTransfer failed;
        for (int64_t at = 65536; at < 4 * kMiB && failed.error == 0; at += 65536)
            failed = target->ReadAt(at, buffer.data(), 65536);
        ASSERT_EQ(failed.error, EIO);
        // The node goes (as udev removes it) once the presence check has read again.
        const std::uint64_t readsBefore = disk.ReadCount();
        std::thread udev([&] {
            testing::WaitUntil([&] { return disk.ReadCount() > readsBefore; }, 5000);
            ::unlink(node.c_str());
        });
        const bool present = target->Present();
        udev.join();
        EXPECT_EQ(present, c.present);
        EXPECT_FALSE(target->Present()) << "the node is gone";
    }
}

// The tail of 300 bytes lands exactly: the rest of its sector keeps its old bytes.
TEST_F(TargetDeviceTest, AlignedAndUnalignedTailWritesLandExactly) {
    const int64_t length = kMiB + 300;
    AlignedBuffer buffer(length);
    FillPattern(buffer.data(), length, 0, 5);
    {
        auto target = Open(Device(), Writable());
        ASSERT_TRUE(target);
        ASSERT_EQ(target->WriteAt(0, buffer.data(), length).count, length);
        ASSERT_EQ(target->Flush().error, 0);
    }
    const std::string written = BackingBytes(m_backing, 0, length);
    EXPECT_EQ(FirstMismatch(reinterpret_cast<const uint8_t*>(written.data()), length, 0, 5), -1);
    EXPECT_EQ(BackingBytes(m_backing, length, 2 * kMiB - length),
              std::string(2 * kMiB - length, '\xC3'));

    auto target = Open(Device(), {});
    ASSERT_TRUE(target);
    std::memset(buffer.data(), 0, length);
    ASSERT_EQ(target->ReadAt(0, buffer.data(), length).count, length);
    EXPECT_EQ(FirstMismatch(buffer.data(), length, 0, 5), -1);
}

// The medium changes behind the page cache (the backing file is rewritten); both
// the direct part and the buffered tail of a read must see the new bytes.
TEST_F(TargetDeviceTest, ReadsComeFromTheMediumNotTheCache) {
    const int64_t length = kMiB + 300;
    // Fill the device's page cache with the old bytes; the stream stays open, as the
    // kernel drops a device's cache when its last opener closes it.
    std::ifstream cached(Device(), std::ios::binary);
    std::vector<char> scratch(2 * kMiB);
    ASSERT_TRUE(cached.read(scratch.data(), scratch.size()));
    {
        std::fstream backing(m_backing, std::ios::binary | std::ios::in | std::ios::out);
        const std::string fresh(2 * kMiB, '\x3C');
        backing.write(fresh.data(), fresh.size());
    }
    ::sync();
    auto target = Open(Device(), {});
    ASSERT_TRUE(target);
    AlignedBuffer buffer(length);
    ASSERT_EQ(target->ReadAt(0, buffer.data(), length).count, length);
    EXPECT_EQ(buffer.data()[0], 0x3C);
    EXPECT_EQ(buffer.data()[kMiB - 1], 0x3C);
    EXPECT_EQ(buffer.data()[kMiB], 0x3C) << "the buffered tail was served from the cache";
    EXPECT_EQ(buffer.data()[length - 1], 0x3C) << "the buffered tail was served from the cache";
}

TEST_F(TargetDeviceTest, ReadPastTheEndIsShort) {
    auto target = Open(Device(), {});
    ASSERT_TRUE(target);
    AlignedBuffer buffer(kMiB);
    EXPECT_EQ(target->ReadAt(2 * kMiB - 4096, buffer.data(), kMiB).count, 4096);
    EXPECT_EQ(target->ReadAt(2 * kMiB, buffer.data(), kMiB).count, 0);
}

TEST_F(TargetDeviceTest, WritePastTheEndFails) {
    auto target = Open(Device(), Writable());
    ASSERT_TRUE(target);
    AlignedBuffer buffer(4096);
    const TTransfer written = target->WriteAt(2 * kMiB, buffer.data(), 4096);
    EXPECT_EQ(written.count, 0);
    EXPECT_NE(written.error, 0);
}

TEST_F(TargetDeviceTest, FlushSucceeds) {
    auto target = Open(Device(), Writable());
    ASSERT_TRUE(target);
    AlignedBuffer buffer(4096);
    buffer.Fill(0x01);
    ASSERT_EQ(target->WriteAt(0, buffer.data(), 4096).count, 4096);
    const int error = target->Flush().error;
    EXPECT_EQ(error, 0) << std::strerror(error);
}

TEST_F(TargetDeviceTest, DeleteOnCloseNeverRemovesADeviceNode) {
    OpenFlags flags;
    flags.deleteOnClose = true;
    Open(Device(), flags).reset();
    EXPECT_TRUE(IsBlockDevice(Device()));
}

TEST_F(TargetDeviceTest, ExclusiveOpenOfMountedDeviceIsBusyUntilUnmounted) {
    MountedFileSystem mounted(Device(), "mkfs.ext4 -q -F");
    ASSERT_TRUE(mounted.Mounted());

    OpenFlags exclusive = Writable();
    exclusive.exclusive = true;
    const OpenResult busy = OpenTargetPath(Device(), exclusive);
    EXPECT_FALSE(busy.target);
    EXPECT_EQ(busy.error, EBUSY);

    // Reading a mounted device is allowed.
    auto shared = Open(Device(), {});
    ASSERT_TRUE(shared);
    AlignedBuffer buffer(4096);
    EXPECT_EQ(shared->ReadAt(0, buffer.data(), 4096).count, 4096);
    shared.reset();

    int error = 0;
    ASSERT_TRUE(UnmountAllOf(Device(), error)) << std::strerror(error);
    auto owned = Open(Device(), exclusive);
    ASSERT_TRUE(owned);
    // While the device is held, nobody else takes it exclusively (a mount would not).
    const OpenResult second = OpenTargetPath(Device(), exclusive);
    EXPECT_FALSE(second.target);
    EXPECT_EQ(second.error, EBUSY);
    // The held device still takes unaligned tails through its second descriptor.
    AlignedBuffer tail(700);
    FillPattern(tail.data(), 700, 0, 1);
    EXPECT_EQ(owned->WriteAt(0, tail.data(), 700).count, 700);
}

// ---- 4096-byte logical sectors ----

// A loop device whose logical sector is 4096 bytes, as on many newer disks.
class LargeSectorDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        m_backing = m_dir.File("disk.img");
        CreateFile(m_backing, 8 * kMiB, 0xC3);
        m_loop = std::make_unique<LoopDevice>(m_backing);
        if (testing::RunCommand("losetup --sector-size 4096 " + m_loop->Device() +
                                " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "losetup cannot set a 4096-byte sector size here";
    }

    TempDir m_dir;
    std::string m_backing;
    std::unique_ptr<LoopDevice> m_loop;
};

// Chunks of 63 x 512 bytes are whole 512-byte sectors but not whole 4096-byte ones,
// and from the second chunk on they also start off the 4096-byte grid.
TEST_F(LargeSectorDeviceTest, ChunksOfHalfKilobyteSectorsRoundTrip) {
    const int64_t chunk = 63 * 512;
    const int64_t size = 4 * kMiB;
    AlignedBuffer buffer(chunk);
    {
        auto target = Open(m_loop->Device(), Writable());
        ASSERT_TRUE(target);
        for (int64_t offset = 0; offset < size; offset += chunk) {
            const int64_t length = std::min(chunk, size - offset);
            FillPattern(buffer.data(), length, offset, 77);
            const TTransfer written = target->WriteAt(offset, buffer.data(), length);
            ASSERT_EQ(written.count, length)
                << "at " << offset << ": " << std::strerror(written.error);
        }
        ASSERT_EQ(target->Flush().error, 0);
    }
    const std::string content = BackingBytes(m_backing, 0, 8 * kMiB);
    EXPECT_EQ(FirstMismatch(reinterpret_cast<const uint8_t*>(content.data()), size, 0, 77), -1);
    EXPECT_EQ(content.substr(size), std::string(8 * kMiB - size, '\xC3'));

    auto target = Open(m_loop->Device(), {});
    ASSERT_TRUE(target);
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t length = std::min(chunk, size - offset);
        ASSERT_EQ(target->ReadAt(offset, buffer.data(), length).count, length) << "at " << offset;
        ASSERT_EQ(FirstMismatch(buffer.data(), length, offset, 77), -1);
    }
}

// ext4 on such a disk wants O_DIRECT at 4096-byte offsets; a temporary file there
// still takes 512-byte multiples and an odd last chunk.
TEST_F(LargeSectorDeviceTest, TemporaryFileOnItsFileSystemRoundTrips) {
    MountedFileSystem mounted(m_loop->Device(), "mkfs.ext4 -q -F");
    ASSERT_TRUE(mounted.Mounted());
    const std::string file = mounted.MountPoint() + "/$drovask.tmp";
    OpenFlags flags = Writable();
    flags.create = true;
    flags.deleteOnClose = true;
    auto target = Open(file, flags);
    ASSERT_TRUE(target);
    const int64_t chunk = 63 * 512;
    const int64_t size = kMiB + 301;
    AlignedBuffer buffer(chunk);
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t length = std::min(chunk, size - offset);
        FillPattern(buffer.data(), length, offset, 13);
        const TTransfer written = target->WriteAt(offset, buffer.data(), length);
        ASSERT_EQ(written.count, length) << "at " << offset << ": " << std::strerror(written.error);
    }
    for (int64_t offset = 0; offset < size; offset += chunk) {
        const int64_t length = std::min(chunk, size - offset);
        ASSERT_EQ(target->ReadAt(offset, buffer.data(), chunk).count, length) << "at " << offset;
        ASSERT_EQ(FirstMismatch(buffer.data(), length, offset, 13), -1) << "at " << offset;
    }
    target.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace drovask
