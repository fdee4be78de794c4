// New volumes as the system's own tools see them: over old data, on sparse files of a
// range of sizes, fsck.fat finds them clean, blkid names their FAT version, and mtools
// lists the empty root directory and copies a file in and back out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "partition/fat_volume.h"
#include "platform/disks.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::RunCommand;
using testing::TempDir;

constexpr TGeometry kGeometry{0, 255, 63, 512};
// The volume starts at device offset 63 * 512 = 32,256, which PartitionFile maps to file offset 0.
constexpr uint32_t kFirstSector = 63;

// The partition's volume alone in a file: the queue's device offsets count from the
// disk's start, the file holds the partition from its first sector on.
class PartitionFile final : public Target {
  public:
    // Takes ownership of the file. The start is in bytes, not sectors.
    PartitionFile(std::unique_ptr<Target> file, int64_t start)
        : m_file(std::move(file)), m_start(start) {}
    int64_t Size() const override { return m_file->Size(); }
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
        // Callers must pass offsets at or above m_start, since a lower one turns into a negative
        // file offset.
        return m_file->ReadAt(offset - m_start, buffer, length);
    }
    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override {
        return m_file->WriteAt(offset - m_start, buffer, length);
    }
    TTransfer Flush() override { return m_file->Flush(); }

  private:
    std::unique_ptr<Target> m_file;
    int64_t m_start;
};

// The && chain gives status 0 only when all four programs are found.
bool HasTools() {
    return RunCommand(
               "command -v fsck.fat >/dev/null && command -v blkid >/dev/null && "
               "command -v mdir >/dev/null && command -v mcopy >/dev/null") == 0;
}

// Writes the volume over a file whose first 48 MiB hold old bytes (where the FATs and the
// root directory go) and whose rest is a hole.
void MakeVolume(const std::string& path, uint8_t type, uint32_t sectors) {
    // Widened before the multiplication, because the larger volumes pass 4 GiB.
    const int64_t bytes = int64_t{sectors} * 512;
    testing::CreateFile(path, std::min<int64_t>(bytes, 48 << 20), 0xA5);
    // Extends the file to its full length without writing the rest. A 16 MiB volume is old bytes
    // throughout and keeps its size here.
    std::filesystem::resize_file(path, bytes);
    OpenFlags flags;
    flags.write = true;
    OpenResult open = OpenTargetPath(path, flags);
    ASSERT_TRUE(open.target) << path;
    PartitionFile target(std::move(open.target), int64_t{kFirstSector} * 512);

    TWriteQueue queue;
    // This only queues the boot area; the bytes reach the file in FlushPendingWrites below.
    ASSERT_EQ(QueueBootArea(queue, kGeometry, type, kFirstSector, sectors), TFatRefusal::None);
    TMasterBootRecord table;
    // Must come before SetEntry, since loading the template empties all four entries.
    LoadMbrTemplate(table);
    TPartitionEntry entry;
    // Type, start and count repeat what QueueBootArea was given, so the flushed table holds the
    // very partition the queued writes belong to.
    entry.SystemID = type;
    entry.FirstSector = kFirstSector;
    entry.SectorCount = sectors;
    SetEntry(table, 0, entry);
    const TFlushReport report = queue.FlushPendingWrites(target, table);
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.dropped, 0);
    ASSERT_EQ(target.Flush().error, 0);
}

void ExpectToolsAcceptVolume(const TempDir& dir, const std::string& image, const char* version) {
    // CommandOutput hands back text, so the exit status is echoed into it. The -n option keeps
    // fsck.fat from changing the image.
    const std::string fsck = CommandOutput("fsck.fat -n '" + image + "' 2>&1; echo status=$?");
    EXPECT_NE(fsck.find("status=0"), std::string::npos) << fsck;
    // fsck.fat prints this when the stored FAT32 free cluster count is wrong or not set.
    EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << fsck;

    // Low-level probing reads the image itself rather than blkid's cache, and the export format
    // gives the KEY=value lines searched below.
    const std::string probe = CommandOutput("blkid -p -o export '" + image + "'");
    EXPECT_NE(probe.find("TYPE=vfat"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("VERSION=") + version), std::string::npos) << probe;

    const std::string env = "MTOOLS_SKIP_CHECK=1 ";
    const std::string listing = CommandOutput(env + "mdir -i '" + image + "' ::/ 2>&1");
    EXPECT_NE(listing.find("No files"), std::string::npos) << listing;

    const std::string original = dir.File("original.bin");
    {
        // The inner block closes the stream, so the file is complete before mcopy reads it.
        std::ofstream out(original, std::ios::binary);
        // The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0, byte 256 is
        // 1. At 64 KiB per cluster the file needs five clusters, so its chain in the FAT is
        // followed too.
        for (int i = 0; i < 300000; ++i)
            out.put(static_cast<char>(i * 7 + i / 251));
    }
    ASSERT_EQ(RunCommand(env + "mcopy -i '" + image + "' '" + original + "' ::/DATA.BIN"), 0);
    const std::string back = dir.File("back.bin");
    ASSERT_EQ(RunCommand(env + "mcopy -i '" + image + "' ::/DATA.BIN '" + back + "'"), 0);
    EXPECT_EQ(testing::ReadWholeFile(back), testing::ReadWholeFile(original));
    // Checked again because mcopy has by now changed the FATs and the root directory.
    const std::string after = CommandOutput("fsck.fat -n '" + image + "' 2>&1; echo status=$?");
    EXPECT_NE(after.find("status=0"), std::string::npos) << after;
}

struct TVolumeCase {
    uint8_t type;
    // Length of the volume alone, without the 63 sectors ahead of it on the disk.
    int64_t bytes;
    const char* version;
};

class FatVolumeTools : public ::testing::TestWithParam<TVolumeCase> {};

TEST_P(FatVolumeTools, CleanVolumeTheToolsRead) {
    if (!HasTools())
        GTEST_SKIP() << "fsck.fat, blkid and mtools are needed (dosfstools, util-linux, mtools)";
    const TVolumeCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.File("volume.img");
    MakeVolume(image, c.type, static_cast<uint32_t>(c.bytes / 512));
    // A failed ASSERT in MakeVolume returns only from that function, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;
    ExpectToolsAcceptVolume(dir, image, c.version);
}

constexpr int64_t MiB = 1 << 20;
// Taking 63 sectors off 2048 MiB and 32768 MiB makes those partitions end exactly on the 2 GiB and
// 32 GiB marks of the disk.
INSTANTIATE_TEST_SUITE_P(Sizes, FatVolumeTools,
                         ::testing::Values(TVolumeCase{0x06, 16 * MiB, "FAT16"},
                                           TVolumeCase{0x0E, 300 * MiB + 63 * 512, "FAT16"},
                                           TVolumeCase{0x06, 2048 * MiB - 63 * 512, "FAT16"},
                                           TVolumeCase{0x06, 3700 * MiB,
                                                       "FAT16"},  // 64 KiB clusters
                                           TVolumeCase{0x0B, 64 * MiB, "FAT32"},
                                           TVolumeCase{0x0C, 1024 * MiB + 12345 * 512, "FAT32"},
                                           TVolumeCase{0x0C, 32768 * MiB - 63 * 512, "FAT32"}),
                         [](const ::testing::TestParamInfo<TVolumeCase>& info) {
                             // Test names must be unique and may not contain punctuation such as a
                             // dot. The division rounds down, so 2048 MiB less 63 sectors is named
                             // FAT16_2047MiB.
                             return std::string(info.param.version) + "_" +
                                    std::to_string(info.param.bytes / MiB) + "MiB";
                         });

}  // namespace
}  // namespace drovask
