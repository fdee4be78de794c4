// The action on a disk in memory: what it asks, what it writes and in which order, and
// how a failure ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/log_colors.h"
#include "partition/mbr.h"
#include "run/low_level_init.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_target.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::MemoryTarget;

constexpr int64_t kDiskSize = 64 << 20;                 // 8 cylinders of 255 x 63
constexpr DiskGeometry kDiskGeometry{8, 255, 63, 512};  // as its open finds it

TPartitionJob NewFat16(bool active) {
    TPartitionJob job;
    job.console = true;
    job.newSystemId = 0x06;
    job.active = active;
    return job;
}

bool LogHas(const EngineHarness& h, const std::string& text) {
    const auto lines = h.view.LogTexts();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(LowLevelInit, AsksBeforeWritingAndADeclineWritesNothing) {
    EngineHarness h;
    MemoryTarget disk(kDiskSize, 0xEE);
    h.view.answers = {TMsgAnswer::No};
    TTestResult result;
    LowLevelInit(&disk, kDiskGeometry, kDiskSize, NewFat16(false), result, h.context);
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_EQ(disk.WriteCalls(), 0);
    ASSERT_EQ(h.view.questions.size(), 1u);
    EXPECT_EQ(h.view.questions[0].caption, "Warning!");
    EXPECT_EQ(h.view.questions[0].icon, TMsgIcon::Warning);
    EXPECT_EQ(h.view.questions[0].buttons, TMsgButtons::YesNo);
    EXPECT_NE(h.view.questions[0].text.find("will be DESTROYED"), std::string::npos);
    EXPECT_TRUE(LogHas(h, "Nothing was written."));
}

TEST(LowLevelInit, ConfirmedWritesTheVolumeThenTheTableAndListsIt) {
    EngineHarness h;
    MemoryTarget disk(kDiskSize, 0xEE);
    // Sector 0 holds no table (0xEE everywhere): the listing says so, the new one replaces it.
    std::vector<int64_t> writeOffsets;
    int writesSeen = 0;
    disk.onTransfer = [&](int64_t offset, int64_t) {
        if (disk.WriteCalls() > writesSeen)
            writeOffsets.push_back(offset);
        writesSeen = disk.WriteCalls();
    };
    h.view.answers = {TMsgAnswer::Yes};
    TTestResult result;
    LowLevelInit(&disk, kDiskGeometry, kDiskSize, NewFat16(true), result, h.context);
    EXPECT_EQ(result.Status, trOk) << result.Message;
    EXPECT_TRUE(h.view.RedLines().empty());
    EXPECT_TRUE(LogHas(h, "Sector 0 holds no partition table (it does not end in 55h AAh)."));
    EXPECT_TRUE(LogHas(h, "The partition table now on the device:"));

    TMasterBootRecord table;
    std::copy_n(disk.Data().begin(), 512, table.Bytes.begin());
    const TPartitionEntry entry = table.Entry(0);
    EXPECT_EQ(entry.BootFlag, 0x80);
    EXPECT_EQ(entry.SystemID, 0x06);
    EXPECT_EQ(entry.FirstSector, 63u);
    EXPECT_EQ(entry.SectorCount, 8u * 16065 - 63 - 63);
    EXPECT_EQ(disk.Data()[63 * 512 + 510], 0x55);  // the volume's boot sector
    EXPECT_EQ(disk.Data()[63 * 512 + 54], 'F');
    // The volume first, from the partition's boot sector on; the table once, last.
    ASSERT_GE(writeOffsets.size(), 3u);
    EXPECT_EQ(writeOffsets.front(), 63 * 512);
    EXPECT_EQ(writeOffsets.back(), 0);
    EXPECT_EQ(std::count(writeOffsets.begin(), writeOffsets.end(), 0), 1);
}

// A disk of old bytes (0xA5) on which sfdisk made a GUID partition table of two partitions.
MemoryTarget SfdiskGptDisk(int64_t size) {
    testing::TempDir dir;
    const std::string image = dir.File("gpt.img");
    testing::CreateFile(image, size, 0xA5);
    EXPECT_EQ(testing::RunCommand("printf 'label: gpt\\n,8M,L\\n,,L\\n' | sfdisk -q '" + image +
                                  "' >/dev/null 2>&1"),
              0);
    const std::string bytes = testing::ReadWholeFile(image);
    MemoryTarget disk(size);
    std::copy(bytes.begin(), bytes.end(), disk.Data().begin());
    return disk;
}

// A disk that held a GUID partition table: the new table replaces it too, so that no tool
// finds the old partitions in its headers (sector 1, the last sector) and their arrays;
// the question says so, the new volume stays whole and the sectors beside the table keep
// their bytes.
TEST(LowLevelInit, TheOldGuidPartitionTableGoesWithTheOldTable) {
    if (testing::RunCommand("command -v sfdisk >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sfdisk (util-linux) is needed to make a real GUID partition table";
    for (const int64_t size : {kDiskSize, kDiskSize + 7 * 512, int64_t{16065} * 512 * 3}) {
        SCOPED_TRACE(size);
        EngineHarness h;
        MemoryTarget disk = SfdiskGptDisk(size);
        const std::vector<uint8_t> before = disk.Data();
        h.view.answers = {TMsgAnswer::Yes};
        TTestResult result;
        LowLevelInit(&disk, kDiskGeometry, size, NewFat16(false), result, h.context);
        ASSERT_EQ(result.Status, trOk) << result.Message;
        EXPECT_TRUE(LogHas(h, "The disk holds a GUID partition table (2 partitions)."));
        ASSERT_EQ(h.view.questions.size(), 1u);
        EXPECT_NE(h.view.questions[0].text.find(
                      "\r\rThe disk's GUID partition table (2 partitions) will be removed."),
                  std::string::npos)
            << h.view.questions[0].text;

        TMasterBootRecord table;
        std::copy_n(disk.Data().begin(), 512, table.Bytes.begin());
        const TPartitionEntry entry = table.Entry(0);
        EXPECT_EQ(disk.Data()[entry.FirstSector * 512 + 510], 0x55);
        EXPECT_EQ(disk.Data()[entry.FirstSector * 512 + 54], 'F');
        const int64_t last = size / 512 - 1;
        for (const int64_t from : {int64_t{1}, last - 32}) {
            const auto begin = disk.Data().begin() + from * 512;
            EXPECT_TRUE(std::all_of(begin, begin + 33 * 512, [](uint8_t b) { return b == 0; }))
                << "bytes left at sector " << from;
        }
        // Between the primary array and the volume: bytes that were never the table's.
        EXPECT_TRUE(std::equal(disk.Data().begin() + 34 * 512, disk.Data().begin() + 63 * 512,
                               before.begin() + 34 * 512));
    }
}

// A disk with an MBR and no GUID partition table: a boot loader's core image in
// sectors 1 to 62 and data in the last 33 sectors are no table of the disk's and stay.
TEST(LowLevelInit, SectorsBesideAnMbrWithoutGuidPartitionTableStay) {
    EngineHarness h;
    MemoryTarget disk(kDiskSize, 0x00);
    for (int64_t offset = 512; offset < kDiskSize; ++offset)
        if (offset < 63 * 512 || offset >= kDiskSize - 33 * 512)
            disk.Data()[offset] = static_cast<uint8_t>(offset * 7 + 1);
    std::copy_n("EFI PART", 8, disk.Data().begin() + 512);  // a signature without its header
    TMasterBootRecord old;
    LoadMbrTemplate(old);
    TPartitionEntry entry;
    entry.SystemID = 0x83;
    entry.FirstSector = 2048;
    entry.SectorCount = 4096;
    SetEntry(old, 0, entry);
    std::copy(old.Bytes.begin(), old.Bytes.end(), disk.Data().begin());
    const std::vector<uint8_t> before = disk.Data();

    h.view.answers = {TMsgAnswer::Yes};
    TTestResult result;
    LowLevelInit(&disk, kDiskGeometry, kDiskSize, NewFat16(false), result, h.context);
    ASSERT_EQ(result.Status, trOk) << result.Message;
    ASSERT_EQ(h.view.questions.size(), 1u);
    EXPECT_EQ(h.view.questions[0].text.find("GUID"), std::string::npos);
    EXPECT_TRUE(std::equal(disk.Data().begin() + 512, disk.Data().begin() + 63 * 512,
                           before.begin() + 512));
    EXPECT_TRUE(
        std::equal(disk.Data().end() - 33 * 512, disk.Data().end(), before.end() - 33 * 512));
}

TEST(LowLevelInit, FailedFlushEndsWithStatus2AndARedLine) {
    EngineHarness h;
    MemoryTarget disk(kDiskSize, 0x00);
    disk.FailFlush(true);
    TPartitionJob job = NewFat16(false);
    job.skipQuestion = true;
    TTestResult result;
    LowLevelInit(&disk, kDiskGeometry, kDiskSize, job, result, h.context);
    EXPECT_EQ(result.Status, trWriteError);
    EXPECT_EQ(result.Message, "The new partition table could not be written.");
    ASSERT_EQ(h.view.RedLines().size(), 1u);
    EXPECT_EQ(h.view.RedLines()[0].rfind("The device did not flush: ", 0), 0u);
}

TEST(LowLevelInit, TheWindowWithoutItsDialogChangesNothing) {
    EngineHarness h;
    MemoryTarget disk(kDiskSize, 0x00);
    TTestResult result;
    LowLevelInit(&disk, kDiskGeometry, kDiskSize, TPartitionJob{}, result, h.context);
    EXPECT_EQ(result.Status, trInvalidHandle);
    EXPECT_EQ(result.Message, "This action is not available in this build.");
    EXPECT_EQ(disk.ReadCalls() + disk.WriteCalls(), 0);
}

// A memory target that leaves its count of writes behind when the run closes it.
class ClosedTargetWrites : public MemoryTarget {
  public:
    ClosedTargetWrites(int64_t size, uint8_t fill, int& writes)
        : MemoryTarget(size, fill), m_writes(writes) {}
    ~ClosedTargetWrites() override { m_writes = WriteCalls(); }

  private:
    int& m_writes;
};

// Read on one handle, written on the one opened after "Yes": only when that one still
// holds the sector 0 and the size the question was asked on.
TEST(LowLevelInit, WritesThroughTheHandleOpenedAfterTheAnswerWhenNothingChanged) {
    struct Case {
        const char* name;
        uint8_t sectorZeroFill;
        int64_t size;
        bool written;
    } const cases[] = {
        {"unchanged", 0xEE, kDiskSize, true},
        {"sector 0 changed", 0x00, kDiskSize, false},
        {"size changed", 0xEE, kDiskSize / 2, false},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        MemoryTarget listed(kDiskSize, 0xEE);
        int writes = 0;
        int opens = 0;
        const TOpenForWriting open = [&] {
            ++opens;
            auto target = std::make_unique<ClosedTargetWrites>(c.size, 0xEE, writes);
            std::fill_n(target->Data().begin(), 512, c.sectorZeroFill);
            TOpenedTarget opened;
            opened.size = c.size;
            opened.handle = std::move(target);
            return opened;
        };
        h.view.answers = {TMsgAnswer::Yes};
        TTestResult result;
        LowLevelInit(&listed, kDiskGeometry, kDiskSize, NewFat16(false), result, h.context, open);
        EXPECT_EQ(opens, 1) << c.name;
        EXPECT_EQ(listed.WriteCalls(), 0) << c.name;
        if (c.written) {
            EXPECT_EQ(result.Status, trOk) << c.name << ": " << result.Message;
            EXPECT_GT(writes, 0) << c.name;
        } else {
            EXPECT_EQ(result.Status, trInvalidHandle) << c.name;
            EXPECT_EQ(result.Message,
                      "The device changed after its partition table was read: nothing was "
                      "written.")
                << c.name;
        }
    }
}

TEST(LowLevelInit, DeclinedOrRefusedJobsNeverOpenForWriting) {
    struct Case {
        const char* name;
        int64_t size;
        TMsgAnswer answer;
    } const cases[] = {
        {"declined", kDiskSize, TMsgAnswer::No},
        {"below one cylinder", 7 << 20, TMsgAnswer::Yes},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        MemoryTarget disk(c.size, 0xEE);
        int opens = 0;
        h.view.answers = {c.answer};
        TTestResult result;
        LowLevelInit(&disk, kDiskGeometry, c.size, NewFat16(false), result, h.context, [&] {
            ++opens;
            return TOpenedTarget{};
        });
        EXPECT_EQ(opens, 0) << c.name;
        EXPECT_EQ(disk.WriteCalls(), 0) << c.name;
        EXPECT_NE(result.Status, trOk) << c.name;
    }
}

// What the system is told where it does not read the table itself: every entry in use by
// its number and place in bytes, an extended partition by its first two sectors only.
TEST(KernelPartitionsOf, EveryEntryInUseByItsNumberAndPlace) {
    TMasterBootRecord table;
    LoadMbrTemplate(table);
    TPartitionEntry fat;
    fat.SystemID = 0x0C;
    fat.FirstSector = 2048;
    fat.SectorCount = 100000;
    SetEntry(table, 1, fat);
    TPartitionEntry extended;
    extended.SystemID = 0x0F;
    extended.FirstSector = 200000;
    extended.SectorCount = 50000;
    SetEntry(table, 3, extended);
    TPartitionEntry sizeless;  // a type with no sectors names no partition
    sizeless.SystemID = 0x83;
    sizeless.FirstSector = 4;
    SetEntry(table, 0, sizeless);

    const std::vector<TKernelPartition> told = KernelPartitionsOf(table);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].number, 2);
    EXPECT_EQ(told[0].start, 2048 * 512);
    EXPECT_EQ(told[0].length, int64_t{100000} * 512);
    EXPECT_EQ(told[1].number, 4);
    EXPECT_EQ(told[1].start, int64_t{200000} * 512);
    EXPECT_EQ(told[1].length, 2 * 512);

    LoadMbrTemplate(table);
    EXPECT_TRUE(KernelPartitionsOf(table).empty());
}

}  // namespace
}  // namespace drovask
