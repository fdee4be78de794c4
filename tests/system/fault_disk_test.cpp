// The fault-injecting disk, seen as a block device through plain O_DIRECT transfers: every
// fault it offers must show where it was asked for and nowhere else, and the fixture must
// leave nothing behind.
#include "tests/support/fault_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask::testing {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::size_t kAlign = 4096;

// A descriptor closed when it goes.
class Descriptor {
  public:
    Descriptor(const std::string& path, bool direct, bool writable = true) {
        m_fd = open(path.c_str(),
                    (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | (direct ? O_DIRECT : 0));
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    ~Descriptor() { close(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

using Bytes = std::vector<unsigned char>;

// An O_DIRECT-aligned buffer.
class AlignedBuffer {
  public:
    explicit AlignedBuffer(std::size_t size) : m_size(size) {
        void* memory = nullptr;
        if (posix_memalign(&memory, kAlign, size) != 0)
            throw std::bad_alloc();
        m_data.reset(static_cast<unsigned char*>(memory));
    }
    unsigned char* Data() { return m_data.get(); }
    std::size_t Size() const { return m_size; }
    Bytes Copy() const { return Bytes(m_data.get(), m_data.get() + m_size); }

  private:
    struct Free {
        void operator()(unsigned char* p) const { free(p); }
    };
    std::unique_ptr<unsigned char, Free> m_data;
    std::size_t m_size;
};

// 0 when the whole transfer went through, else its errno (EIO for a short transfer).
int ReadAt(int fd, std::uint64_t offset, AlignedBuffer& buffer) {
    const ssize_t n = pread(fd, buffer.Data(), buffer.Size(), offset);
    if (n < 0)
        return errno;
    return static_cast<std::size_t>(n) == buffer.Size() ? 0 : EIO;
}

int WriteAt(int fd, std::uint64_t offset, AlignedBuffer& buffer) {
    const ssize_t n = pwrite(fd, buffer.Data(), buffer.Size(), offset);
    if (n < 0)
        return errno;
    return static_cast<std::size_t>(n) == buffer.Size() ? 0 : EIO;
}

Bytes ReadBytes(int fd, std::uint64_t offset, std::size_t length) {
    AlignedBuffer buffer(length);
    const int error = ReadAt(fd, offset, buffer);
    if (error != 0)
        throw std::runtime_error("read at " + std::to_string(offset) +
                                 " failed: " + std::strerror(error));
    return buffer.Copy();
}

void WriteBytes(int fd, std::uint64_t offset, std::size_t length, unsigned char value) {
    AlignedBuffer buffer(length);
    std::memset(buffer.Data(), value, length);
    const int error = WriteAt(fd, offset, buffer);
    if (error != 0)
        throw std::runtime_error("write at " + std::to_string(offset) +
                                 " failed: " + std::strerror(error));
}

Bytes Filled(std::size_t length, unsigned char value) {
    return Bytes(length, value);
}

std::string ErrorName(int error) {
    return error == 0 ? "success" : std::strerror(error);
}

// ---------------------------------------------------------------------------------------

TEST(FaultDiskTest, ReadFailRangeFailsOnlyReadsTouchingIt) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.readFail = {{64 * KiB, 68 * KiB}};
    FaultDisk disk(options);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
        int error;
    };
    const Case cases[] = {
        {0, 4 * KiB, 0},
        {60 * KiB, 4 * KiB, 0},          // ends right at the range
        {60 * KiB, 8 * KiB, EIO},        // runs into it
        {64 * KiB, 4 * KiB, EIO},        // is it
        {64 * KiB + 3584, 512, EIO},     // its last sector
        {68 * KiB - 512, 4 * KiB, EIO},  // starts inside, runs out
        {68 * KiB, 4 * KiB, 0},          // starts right after it
        {0, 1 * MiB, EIO},               // the whole disk
        {512 * KiB, 512 * KiB, 0},
    };
    // The file and the loop device over it must agree.
    for (const std::string& path : {disk.Device(), disk.FilePath()}) {
        Descriptor target(path, true);
        for (const Case& c : cases) {
            AlignedBuffer buffer(c.length);
            EXPECT_EQ(ErrorName(c.error), ErrorName(ReadAt(target.Fd(), c.offset, buffer)))
                << path << ": read of " << c.length << " bytes at " << c.offset;
        }
    }
    // Writing there works; only reading fails.
    Descriptor device(disk.Device(), true);
    AlignedBuffer buffer(4 * KiB);
    std::memset(buffer.Data(), 0x11, buffer.Size());
    EXPECT_EQ(0, WriteAt(device.Fd(), 64 * KiB, buffer));
}

TEST(FaultDiskTest, WriteFailRangeRefusesWritesTouchingItAndStoresNothing) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.writeFail = {{128 * KiB, 132 * KiB}};
    FaultDisk disk(options);
    Descriptor device(disk.Device(), true);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
        int error;
    };
    // Each of these reaches the program as one request; a failed one must change nothing.
    const Case cases[] = {
        {124 * KiB, 4 * KiB, 0},     {124 * KiB, 8 * KiB, EIO}, {128 * KiB, 4 * KiB, EIO},
        {132 * KiB - 512, 512, EIO}, {132 * KiB, 4 * KiB, 0},   {64 * KiB, 64 * KiB, 0},
        {64 * KiB, 128 * KiB, EIO},
    };
    unsigned char value = 0x20;
    for (const Case& c : cases) {
        ++value;
        const Bytes before = ReadBytes(device.Fd(), c.offset, c.length);
        AlignedBuffer buffer(c.length);
        std::memset(buffer.Data(), value, c.length);
        EXPECT_EQ(ErrorName(c.error), ErrorName(WriteAt(device.Fd(), c.offset, buffer)))
            << "write of " << c.length << " bytes at " << c.offset;
        const Bytes after = ReadBytes(device.Fd(), c.offset, c.length);
        if (c.error == 0)
            EXPECT_TRUE(after == Filled(c.length, value)) << "written data lost at " << c.offset;
        else
            EXPECT_TRUE(after == before) << "a failed write changed data at " << c.offset;
    }
    // A write of the whole disk fails; the range itself still holds nothing of it (the
    // kernel splits such a write, and the other pieces may land). Reading the range works.
    AlignedBuffer whole(1 * MiB);
    std::memset(whole.Data(), 0xEE, whole.Size());
    EXPECT_EQ(EIO, WriteAt(device.Fd(), 0, whole));
    EXPECT_EQ(Filled(4 * KiB, 0), ReadBytes(device.Fd(), 128 * KiB, 4 * KiB));
}

TEST(FaultDiskTest, CounterfeitCapacityLosesOrWrapsWhatLiesPastIt) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr std::uint64_t kCapacity = 256 * KiB;
    constexpr std::size_t kBlock = 4 * KiB;
    struct Case {
        PastCapacity mode;
        unsigned char atStart;         // read at 0 after the writes
        unsigned char atCapacity;      // read at the capacity
        unsigned char at8K;            // read at 8 KiB
        unsigned char atTwice8K;       // read at twice the capacity + 8 KiB
        unsigned char beforeCapacity;  // read of the block just below the capacity
    };
    // Writes: 0xA1 at 0, 0xB2 at the capacity, 0xC3 at 2 * capacity + 8K, then 0xD4 over
    // the 8 KiB that straddle the capacity.
    const Case cases[] = {
        {PastCapacity::Lose, 0xA1, 0x00, 0x00, 0x00, 0xD4},
        {PastCapacity::Wrap, 0xD4, 0xD4, 0xC3, 0xC3, 0xD4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == PastCapacity::Wrap ? "wrap" : "lose");
        FaultDiskOptions options;
        options.size = 1 * MiB;
        options.capacity = kCapacity;
        options.pastCapacity = c.mode;
        FaultDisk disk(options);
        Descriptor device(disk.Device(), true);

        WriteBytes(device.Fd(), 0, kBlock, 0xA1);
        WriteBytes(device.Fd(), kCapacity, kBlock, 0xB2);
        WriteBytes(device.Fd(), 2 * kCapacity + 8 * KiB, kBlock, 0xC3);
        if (c.mode == PastCapacity::Wrap) {
            EXPECT_EQ(Filled(kBlock, 0xB2), ReadBytes(device.Fd(), 0, kBlock))
                << "a write at the capacity must land on the start";
        }
        WriteBytes(device.Fd(), kCapacity - kBlock, 2 * kBlock, 0xD4);

        EXPECT_EQ(Filled(kBlock, c.atStart), ReadBytes(device.Fd(), 0, kBlock));
        EXPECT_EQ(Filled(kBlock, c.atCapacity), ReadBytes(device.Fd(), kCapacity, kBlock));
        EXPECT_EQ(Filled(kBlock, c.at8K), ReadBytes(device.Fd(), 8 * KiB, kBlock));
        EXPECT_EQ(Filled(kBlock, c.atTwice8K),
                  ReadBytes(device.Fd(), 2 * kCapacity + 8 * KiB, kBlock));
        EXPECT_EQ(Filled(kBlock, c.beforeCapacity),
                  ReadBytes(device.Fd(), kCapacity - kBlock, kBlock));
    }
}

TEST(FaultDiskTest, UnstableRangeAlternatesOnEveryReadPathWhileTheRestStaysPut) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr std::uint64_t kBegin = 256 * KiB;
    constexpr std::uint64_t kEnd = 260 * KiB;
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.unstable = {{kBegin, kEnd}};
    FaultDisk disk(options);
    {
        // Written through the file: closing a block device opened for writing makes udev
        // probe it, and those reads would take a turn of the alternation.
        Descriptor file(disk.FilePath(), true);
        WriteBytes(file.Fd(), kBegin - 4 * KiB, 12 * KiB, 0x5A);
    }
    // A second loop device without direct I/O: reads through it must reach the program too.
    LoopDevice plainLoop(disk.FilePath(), false);
    // udev's probe of the new devices reads the range too: each of its reads would take a
    // turn of the alternation between the test's own reads.
    RefreshUdevRecords({disk.Device(), plainLoop.Device()});

    struct Path {
        std::string name;
        std::string path;
        bool direct;
    };
    const Path paths[] = {
        {"loop device", disk.Device(), true},
        {"plain loop device", plainLoop.Device(), true},
        {"file, O_DIRECT", disk.FilePath(), true},
        {"file, buffered", disk.FilePath(), false},  // the FUSE side must not cache
    };
    std::cout << "loop device " << disk.Device()
              << " direct I/O: " << (disk.LoopDirectIo() ? "on" : "off") << "\n";
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        Descriptor target(p.path, p.direct, false);
        std::vector<Bytes> reads;
        for (int i = 0; i < 3; ++i)
            reads.push_back(ReadBytes(target.Fd(), kBegin - 4 * KiB, 12 * KiB));
        for (const Bytes& read : reads) {
            // Outside the range every read gives what was written.
            EXPECT_TRUE(std::all_of(read.begin(), read.begin() + 4 * KiB,
                                    [](unsigned char b) { return b == 0x5A; }));
            EXPECT_TRUE(std::all_of(read.begin() + 8 * KiB, read.end(),
                                    [](unsigned char b) { return b == 0x5A; }));
            // Inside it a read is either the data or the data with its lowest bit flipped.
            const Bytes inside(read.begin() + 4 * KiB, read.begin() + 8 * KiB);
            EXPECT_TRUE(inside == Filled(4 * KiB, 0x5A) || inside == Filled(4 * KiB, 0x5B));
        }
        // The first byte of the range in each read tells which way it came back.
        const std::string seen = {char(reads[0][4 * KiB]), ',', char(reads[1][4 * KiB]), ',',
                                  char(reads[2][4 * KiB])};
        EXPECT_TRUE(reads[0] != reads[1])
            << "two reads of the unstable range must differ: " << seen;
        EXPECT_TRUE(reads[1] != reads[2]) << seen;
        EXPECT_TRUE(reads[0] == reads[2]) << seen;
    }
    // Reads that do not touch the range match each other.
    Descriptor device(disk.Device(), true, false);
    EXPECT_TRUE(ReadBytes(device.Fd(), 0, 64 * KiB) == ReadBytes(device.Fd(), 0, 64 * KiB));
}

TEST(FaultDiskTest, VanishedDiskFailsEveryTransferAfterTheCount) {
    DROVASK_REQUIRE_FAULT_DISK();
    constexpr std::uint64_t kVanishAfter = 2 * MiB;
    constexpr std::size_t kChunk = 64 * KiB;
    FaultDiskOptions options;
    options.size = 8 * MiB;
    options.vanishAfter = kVanishAfter;
    FaultDisk disk(options);
    Descriptor device(disk.Device(), true);

    // Anything else that probed the new device (udev) counts too, so only the bound is exact.
    std::uint64_t transferred = 0;
    int firstError = 0;
    AlignedBuffer buffer(kChunk);
    std::memset(buffer.Data(), 0x77, kChunk);
    for (std::uint64_t offset = 0; offset < options.size; offset += kChunk) {
        const bool write = (offset / kChunk) % 2 == 0;
        firstError =
            write ? WriteAt(device.Fd(), offset, buffer) : ReadAt(device.Fd(), offset, buffer);
        if (firstError != 0)
            break;
        transferred += kChunk;
    }
    EXPECT_EQ("Input/output error", ErrorName(firstError));
    EXPECT_GT(transferred, 0u) << "the disk vanished before the first transfer";
    EXPECT_LE(transferred, kVanishAfter);
    // Gone for good: early offsets, writes and reads alike.
    EXPECT_EQ(EIO, ReadAt(device.Fd(), 0, buffer));
    EXPECT_EQ(EIO, WriteAt(device.Fd(), 0, buffer));
    EXPECT_EQ(EIO, ReadAt(device.Fd(), options.size - kChunk, buffer));
}

// Unplugged, the file fails with EIO and leaves its folder (a stat of its name, and of the
// open file, finds nothing); without its medium it fails with ENOMEDIUM and stays.
TEST(FaultDiskTest, AVanishedDiskLooksUnpluggedOrWithoutItsMediumOnRequest) {
    DROVASK_REQUIRE_FAULT_DISK();
    using Vanish = FaultDiskOptions::Vanish;
    const struct {
        Vanish vanish;
        int error;
        bool fileStays;
    } cases[] = {{Vanish::Failing, EIO, true},
                 {Vanish::Unplugged, EIO, false},
                 {Vanish::NoMedium, ENOMEDIUM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.vanish));
        FaultDiskOptions options;
        options.size = 4 * MiB;
        options.vanishAfter = 1 * MiB;
        options.vanishAs = c.vanish;
        options.attachLoop = false;
        FaultDisk disk(options);
        Descriptor file(disk.FilePath(), true);
        AlignedBuffer buffer(64 * KiB);
        EXPECT_EQ(0, ReadAt(file.Fd(), 0, buffer));
        struct stat info {};
        EXPECT_EQ(0, ::stat(disk.FilePath().c_str(), &info)) << "there before it vanished";
        int error = 0;
        for (std::uint64_t offset = 0; offset < options.size && error == 0; offset += 64 * KiB)
            error = WriteAt(file.Fd(), offset, buffer);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.error, ReadAt(file.Fd(), 0, buffer));
        EXPECT_EQ(c.fileStays, ::stat(disk.FilePath().c_str(), &info) == 0);
        EXPECT_EQ(c.fileStays, std::filesystem::exists(disk.FilePath()));
    }
}

TEST(FaultDiskTest, SlowDiskStillTransfersCorrectly) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.delayMs = 20;
    FaultDisk disk(options);
    Descriptor device(disk.Device(), true);
    WriteBytes(device.Fd(), 256 * KiB, 64 * KiB, 0x3C);
    EXPECT_EQ(Filled(64 * KiB, 0x3C), ReadBytes(device.Fd(), 256 * KiB, 64 * KiB));
    EXPECT_EQ(Filled(4 * KiB, 0x00), ReadBytes(device.Fd(), 0, 4 * KiB));
}

// A flaky range fails its first reads and then reads true; the count is per range, and
// reads elsewhere do not use it up. The file itself: the probe of a new loop device by
// udev would use up failures.
TEST(FaultDiskTest, FlakyRangeFailsItsFirstReadsThenReads) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.flaky = {{{128 * KiB, 128 * KiB + 512}, 2}, {{512 * KiB, 516 * KiB}, 1}};
    options.attachLoop = false;
    FaultDisk disk(options);
    Descriptor device(disk.FilePath(), true);
    WriteBytes(device.Fd(), 128 * KiB, 4 * KiB, 0x5A);

    struct Step {
        std::uint64_t offset;
        std::size_t length;
        int error;
    };
    const Step steps[] = {
        {0, 4 * KiB, 0},               // elsewhere: no failure used up
        {128 * KiB, 4 * KiB, EIO},     // first of two
        {124 * KiB, 8 * KiB, EIO},     // second of two, from a read that only runs into it
        {128 * KiB, 4 * KiB, 0},       // from now on it reads
        {128 * KiB, 512, 0},           //
        {512 * KiB + 1024, 512, EIO},  // the other range has its own count
        {512 * KiB, 4 * KiB, 0},       //
    };
    for (const Step& step : steps) {
        AlignedBuffer buffer(step.length);
        EXPECT_EQ(ErrorName(step.error), ErrorName(ReadAt(device.Fd(), step.offset, buffer)))
            << "read of " << step.length << " bytes at " << step.offset;
    }
    EXPECT_EQ(Filled(4 * KiB, 0x5A), ReadBytes(device.Fd(), 128 * KiB, 4 * KiB));
}

TEST(FaultDiskTest, BackingFileHoldsWhatWasWrittenAtTheSameOffset) {
    DROVASK_REQUIRE_FAULT_DISK();
    TempDir dir;
    FaultDiskOptions options;
    options.size = 2 * MiB;
    options.backingFile = dir.File("backing.img");
    {
        FaultDisk disk(options);
        Descriptor device(disk.Device(), true);
        WriteBytes(device.Fd(), 1 * MiB + 12 * KiB, 8 * KiB, 0xE7);
    }
    const std::string content = ReadWholeFile(options.backingFile);
    ASSERT_EQ(2 * MiB, content.size());
    EXPECT_EQ(std::string(8 * KiB, '\xE7'), content.substr(1 * MiB + 12 * KiB, 8 * KiB));
    EXPECT_EQ(std::string(4 * KiB, '\0'), content.substr(1 * MiB + 8 * KiB, 4 * KiB));

    // Served again, the disk shows the same bytes.
    FaultDisk again(options);
    Descriptor device(again.Device(), true);
    EXPECT_EQ(Filled(8 * KiB, 0xE7), ReadBytes(device.Fd(), 1 * MiB + 12 * KiB, 8 * KiB));
}

TEST(FaultDiskTest, FixtureLeavesNoLoopDeviceMountOrProcessBehind) {
    DROVASK_REQUIRE_FAULT_DISK();
    std::string device, file, mountDir;
    pid_t pid = -1;
    {
        FaultDiskOptions options;
        options.size = 1 * MiB;
        options.readFail = {{0, 4 * KiB}};
        FaultDisk disk(options);
        device = disk.Device();
        file = disk.FilePath();
        mountDir = disk.MountDir();
        pid = disk.ProcessId();
        ASSERT_TRUE(IsMountPoint(mountDir));
        ASSERT_NE(std::string::npos, CommandOutput("losetup -a").find(file));
        ASSERT_EQ(0, kill(pid, 0));
        // Leave a descriptor open on the device until just before the fixture goes.
        Descriptor open(device, true);
    }
    EXPECT_EQ(std::string::npos, CommandOutput("losetup -a").find(file));
    EXPECT_FALSE(IsMountPoint(mountDir));
    EXPECT_EQ(std::string::npos, CommandOutput("mount").find(mountDir));
    const int killResult = kill(pid, 0);
    const int killError = errno;
    EXPECT_EQ(-1, killResult) << "drovask-faultdisk (pid " << pid << ") is still there";
    EXPECT_EQ(ESRCH, killError);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(mountDir).parent_path()));
}

TEST(FaultDiskTest, FixtureReportsTheProgramsMessageWhenItCannotStart) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 1 * MiB;
    options.capacity = 2 * MiB;  // larger than the disk
    try {
        FaultDisk disk(options);
        FAIL() << "a disk with a capacity above its size was served";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("status 64")) << error.what();
        EXPECT_NE(std::string::npos,
                  std::string(error.what()).find("--capacity must be more than 0 and less than"))
            << error.what();
    }
}

TEST(FaultDiskProgramTest, BadUsageExitsWith64AndSaysWhy) {
    const std::string program = FaultDiskProgramPath();
    if (program.empty())
        GTEST_SKIP() << "drovask-faultdisk was not built (configure with -DDROVASK_BUILD_TOOLS=ON)";
    TempDir dir;
    const std::string mount = dir.Path();
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"", "the mount directory is missing"},
        {mount, "--size is required"},
        {"--size 0 " + mount, "--size must be more than 0 bytes"},
        {"--size 1X " + mount, "--size: '1X' is not a byte count"},
        {"--size 1M " + mount + " " + mount, "only one mount directory may be given"},
        {"--size 1M --size", "--size needs a value"},
        {"--size 1M --read-fail 5-5 " + mount, "--read-fail: '5-5' is not a byte range"},
        {"--size 1M --unstable 7 " + mount, "--unstable: '7' is not a byte range"},
        // K and M are powers of 1024.
        {"--size 1M --write-fail 0-1025K " + mount,
         "--write-fail 0-1049600 reaches past the end of the disk (1048576 bytes)"},
        {"--size 1M --capacity 1M --past-capacity lose " + mount,
         "--capacity must be more than 0 and less than --size"},
        {"--size 1M --capacity 512K " + mount, "--capacity needs --past-capacity lose or wrap"},
        {"--size 1M --past-capacity wrap " + mount, "--past-capacity needs --capacity"},
        {"--size 1M --capacity 512K --past-capacity keep " + mount,
         "--past-capacity: 'keep' is neither lose nor wrap"},
        {"--size 1M --delay-ms 1.5 " + mount, "--delay-ms: '1.5' is not a number"},
        {"--size 1M --fail-delay-ms 60001 " + mount,
         "--fail-delay-ms: '60001' is not a number of milliseconds"},
        {"--size 1M --flaky 0-512 " + mount, "--flaky: '0-512' is not A-B:N"},
        {"--size 1M --flaky 0-512:0 " + mount, "--flaky: '0-512:0' is not A-B:N"},
        {"--size 1M --flaky 0-2M:1 " + mount, "--flaky 0-2097152 reaches past the end"},
        {"--size 1M --vanish-after 99999999999999999999 " + mount,
         "--vanish-after: '99999999999999999999' is not a byte count"},
        {"--size 1M --vanish-as unplugged " + mount, "--vanish-as needs --vanish-after"},
        {"--size 1M --vanish-after 1K --vanish-as gone " + mount,
         "--vanish-as: 'gone' is none of failing, unplugged and no-medium"},
        {"--size 1M --read-mbps 0 " + mount, "--read-mbps: '0' is not a rate in MB/s above 0"},
        {"--size 1M --write-mbps fast " + mount, "--write-mbps: 'fast' is not a rate"},
        {"--size 1M --latency-us -3 " + mount, "--latency-us: '-3' is not a number"},
        {"--size 1M --slow-zone 0-512K " + mount, "--slow-zone: '0-512K' is not A-B:MBPS"},
        {"--size 1M --slow-zone 0-512K:5 --slow-zone 256K-768K:5 " + mount,
         "--slow-zone: '256K-768K:5' overlaps another slow zone"},
        {"--size 1M --slow-zone 512K-2M:5 " + mount,
         "--slow-zone 524288-2097152 reaches past the end of the disk (1048576 bytes)"},
        {"--size 1M --frobnicate 1 " + mount, "unknown option --frobnicate"},
        {"--size 1M " + mount + "/missing", "is not a directory"},
    };
    for (const Case& c : cases) {
        const std::string command = "'" + program + "' " + c.arguments;
        const std::string output = CommandOutput(command + " 2>&1");
        EXPECT_EQ(64, RunCommand(command + " >/dev/null 2>&1")) << c.arguments;
        EXPECT_NE(std::string::npos, output.find(c.message))
            << c.arguments << " printed: " << output;
    }
    EXPECT_EQ(0, RunCommand("'" + program + "' --help >/dev/null"));
}

}  // namespace
}  // namespace drovask::testing
