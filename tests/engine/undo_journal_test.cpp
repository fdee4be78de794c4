#include "engine/undo_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/capacity_tag.h"
#include "engine/undo_journal_file.h"
#include "engine/written_data.h"
#include "tests/support/memory_target.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::MemoryTarget;
using testing::PastCapacity;

constexpr int64_t kSize = 64 * 1024;

std::vector<uint8_t> Numbered(int64_t size) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Journal files go to a state folder of the test's own, which it leaves as it ends, also
// when an assertion ends it early.
class UndoJournalFileTest : public ::testing::Test {
  protected:
    UndoJournalFileTest() { ::setenv("XDG_STATE_HOME", dir.Path().c_str(), 1); }
    ~UndoJournalFileTest() override { ::unsetenv("XDG_STATE_HOME"); }

    testing::TempDir dir;
    const TDeviceIdentity identity{"/dev/sdz", "serial:ABC#", kSize};
};

// Writes that overlap, repeat and, on a device that wraps, reach one cell through two
// addresses: putting back leaves every cell as it was.
TEST(UndoJournal, PuttingBackLeavesEveryCellAsItWasAlsoWhereAddressesWrap) {
    for (const bool wraps : {false, true}) {
        SCOPED_TRACE(wraps ? "wraps at 16 KiB" : "genuine");
        MemoryTarget device(kSize);
        device.Data() = Numbered(kSize);
        if (wraps)
            device.SetCapacity(16 * 1024, PastCapacity::Wrap);
        const std::vector<uint8_t> before = device.Data();
        UndoJournalTarget journal(device);
        const std::vector<uint8_t> tag(4096, 0xA5), other(1024, 0x5A);
        struct Write {
            int64_t offset;
            const std::vector<uint8_t>& bytes;
        };
        const Write writes[] = {{0, tag},   {2048, tag}, {16 * 1024, other}, {16 * 1024 + 512, tag},
                                {0, other}, {40960, tag}};
        for (const Write& w : writes)
            ASSERT_EQ(
                journal.WriteAt(w.offset, w.bytes.data(), static_cast<int64_t>(w.bytes.size()))
                    .error,
                0);
        ASSERT_NE(device.Data(), before);
        EXPECT_TRUE(journal.WriteBack({0, kSize}).Empty());
        EXPECT_EQ(device.Data(), before);
        EXPECT_TRUE(journal.Compare({0, 16 * 1024}).Empty());
    }
}

// A write over bytes that cannot be read first is refused: nothing is overwritten that
// could not be put back.
TEST(UndoJournal, AWriteOverBytesThatCannotBeReadIsRefused) {
    MemoryTarget device(kSize);
    device.Data() = Numbered(kSize);
    device.FailReads({8192, 8704});
    const std::vector<uint8_t> before = device.Data();
    UndoJournalTarget journal(device);
    const std::vector<uint8_t> tag(4096, 0xA5);
    const TTransfer refused = journal.WriteAt(6144, tag.data(), 4096);
    EXPECT_EQ(refused.count, 0);
    EXPECT_EQ(refused.error, EIO);
    EXPECT_EQ(device.Data(), before);
    EXPECT_EQ(device.WriteCalls(), 0);
}

// The journal on disk holds the records in order; one cut short (its writer died while
// appending it) is left out, and a journal of another device of the same name is not
// taken for this one's.
TEST_F(UndoJournalFileTest, ALeftJournalGivesItsRecordsInOrderWithoutACutOne) {
    MemoryTarget device(kSize);
    device.Data() = Numbered(kSize);
    const std::vector<uint8_t> before = device.Data();
    {
        int error = 0;
        std::unique_ptr<UndoJournalFile> file =
            UndoJournalFile::Create(identity, TJournalWriter::CapacityProbe, error);
        ASSERT_TRUE(file) << error;
        UndoJournalTarget journal(device, file.get());
        const std::vector<uint8_t> tag(1024, 0xA5);
        ASSERT_EQ(journal.WriteAt(4096, tag.data(), 1024).error, 0);
        ASSERT_EQ(journal.WriteAt(0, tag.data(), 1024).error, 0);
        ASSERT_EQ(journal.WriteAt(512, tag.data(), 1024).error, 0);  // half of it kept before
    }
    const std::string path = UndoJournalPath(identity);
    const auto whole = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, whole - 100);  // the last record cut short

    const TLeftJournal left = FindLeftJournal(identity);
    ASSERT_TRUE(left.found);
    EXPECT_FALSE(left.writerAlive) << "a test program is no run of this program";
    EXPECT_EQ(left.node, "/dev/sdz");
    ASSERT_EQ(left.records.size(), 2u);
    EXPECT_EQ(left.records[0].Range(), (TByteRange{4096, 5120}));
    EXPECT_EQ(left.records[1].Range(), (TByteRange{0, 1024}));
    EXPECT_EQ(left.records[1].bytes, std::vector<uint8_t>(before.begin(), before.begin() + 1024));

    EXPECT_FALSE(FindLeftJournal({"/dev/sdz", "serial:ABC#", kSize + 512}).found);
    EXPECT_FALSE(FindLeftJournal({"/dev/sdz", "serial:XYZ#", kSize}).found);
    RemoveLeftJournal(left);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The journal names the run that wrote it, so that the next run can say which run was
// interrupted; a journal in the layout before that line (none) is a capacity probe's,
// its records read as before.
TEST_F(UndoJournalFileTest, ALeftJournalNamesTheRunThatWroteItAlsoInTheOlderLayout) {
    const std::vector<uint8_t> held = Numbered(1024);
    for (const TJournalWriter writer :
         {TJournalWriter::CapacityProbe, TJournalWriter::SpeedCheck}) {
        SCOPED_TRACE(static_cast<int>(writer));
        MemoryTarget device(kSize);
        std::copy(held.begin(), held.end(), device.Data().begin() + 2048);
        {
            int error = 0;
            std::unique_ptr<UndoJournalFile> file =
                UndoJournalFile::Create(identity, writer, error);
            ASSERT_TRUE(file) << error;
            UndoJournalTarget journal(device, file.get());
            const std::vector<uint8_t> tag(1024, 0xA5);
            ASSERT_EQ(journal.WriteAt(2048, tag.data(), 1024).error, 0);
        }
        const TLeftJournal left = FindLeftJournal(identity);
        ASSERT_TRUE(left.found);
        EXPECT_EQ(left.writer, writer);
        ASSERT_EQ(left.records.size(), 1u);
        EXPECT_EQ(left.records[0].bytes, held);
    }
    {
        // The older layout: no line for the run.
        std::string older = "drovask undo journal 1\npid 1\nnode /dev/sdz\nkey serial:ABC#\nsize " +
                            std::to_string(kSize) + "\n\n";
        for (const int64_t number : {int64_t{2048}, int64_t{1024}})
            for (int i = 0; i < 8; ++i)
                older.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
        older.append(held.begin(), held.end());
        std::ofstream(UndoJournalPath(identity), std::ios::binary | std::ios::trunc) << older;
    }
    const TLeftJournal left = FindLeftJournal(identity);
    ASSERT_TRUE(left.found);
    EXPECT_EQ(left.writer, TJournalWriter::CapacityProbe);
    EXPECT_EQ(left.node, "/dev/sdz");
    ASSERT_EQ(left.records.size(), 1u);
    EXPECT_EQ(left.records[0].Range(), (TByteRange{2048, 3072}));
    EXPECT_EQ(left.records[0].bytes, held);
    EXPECT_EQ(left.written.kind, TWrittenData::TKind::Unknown);
    RemoveLeftJournal(left);
}

// A record left by a killed run, as the device holds it now: the sectors that hold what
// the run wrote (also through another address of a device that wraps) go back; a sector
// that holds what its record kept (its write never came) is as it was; bytes written by
// somebody since are left as they are (the random block's copies each with its offset's
// stamp). A journal that does not say what its run writes
// puts all of it back, as before.
TEST(UndoJournal, ALeftRecordPutsBackOnlyWhatStillHoldsTheRunsData) {
    constexpr uint64_t kSeed = 0x1234567890ABCDEFULL;
    const struct {
        const char* name;
        TWrittenData written;
    } kinds[] = {
        {"tags", {TWrittenData::TKind::Tags, kSeed, 0}},
        {"random block", {TWrittenData::TKind::RandomBlock, kSeed, 8192}},
    };
    for (const auto& kind : kinds)
        for (const bool wraps : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (wraps ? ", wraps at 16 KiB" : ", genuine"));
            MemoryTarget device(kSize);
            device.Data() = Numbered(kSize);
            if (wraps)
                device.SetCapacity(16 * 1024, PastCapacity::Wrap);
            const std::vector<uint8_t> before = device.Data();
            // What the run writes at offset, as it makes it.
            std::vector<uint8_t> block(8192);
            FillRandomBlock(block.data(), block.size(), kSeed);
            const auto runs = [&](int64_t offset, int64_t length) {
                std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
                if (kind.written.kind == TWrittenData::TKind::Tags)
                    FillTagged(bytes.data(), length, kSeed, offset);
                else
                    std::copy(block.begin(), block.begin() + length, bytes.begin());
                // The speed check stamps each copy of its block with the copy's offset.
                if (kind.written.kind == TWrittenData::TKind::RandomBlock)
                    for (int i = 0; i < kStampBytes; ++i)
                        bytes[static_cast<std::size_t>(i)] ^=
                            static_cast<uint8_t>(offset >> (8 * i));
                return bytes;
            };
            UndoJournalTarget journal(device);
            for (const auto& [offset, length] :
                 {std::pair<int64_t, int64_t>{0, 4096}, {8192, 4096}, {16 * 1024 + 512, 2048}}) {
                const std::vector<uint8_t> bytes = runs(offset, length);
                ASSERT_EQ(journal.WriteAt(offset, bytes.data(), length).error, 0);
            }
            ASSERT_EQ(journal.Keep(12288, 2048).error, 0);  // killed before this write
            // Somebody writes inside what the run overwrote.
            const std::vector<uint8_t> fresh(1024, 0x5A);
            ASSERT_EQ(device.WriteAt(9216, fresh.data(), 1024).error, 0);
            std::vector<uint8_t> expected = before;
            std::copy(fresh.begin(), fresh.end(), expected.begin() + 9216);

            const TLeftRecords sorted =
                SortLeftRecords(device, journal.Records(), WrittenDataRecognizer(kind.written));
            ASSERT_EQ(sorted.changedSince.Ranges().size(), 1u);
            EXPECT_EQ(sorted.changedSince.Ranges()[0], (TByteRange{9216, 10240}));
            std::vector<const TUndoRecord*> records;
            for (const TUndoRecord& record : sorted.putBack) {
                EXPECT_FALSE(
                    TByteRange(12288, 14336).Touches(record.offset, record.Range().Length()))
                    << "a range that holds what it kept needs nothing";
                records.push_back(&record);
            }
            EXPECT_TRUE(WriteRecordsBack(device, records).Empty());
            EXPECT_TRUE(device.Data() == expected) << "new bytes kept, the rest as it was";

            const TLeftRecords unknown =
                SortLeftRecords(device, journal.Records(), WrittenDataRecognizer({}));
            EXPECT_EQ(unknown.putBack.size(), journal.Records().size());
            EXPECT_TRUE(unknown.changedSince.Empty());
        }
}

// What the run writes is named in the journal before its first record and read back; it
// cannot be named once records follow the header.
TEST_F(UndoJournalFileTest, ALeftJournalNamesWhatItsRunWrites) {
    const TWrittenData namings[] = {{TWrittenData::TKind::Tags, 0xFEDCBA9876543210ULL, 0},
                                    {TWrittenData::TKind::RandomBlock, 42, 4194304}};
    for (const TWrittenData& written : namings) {
        MemoryTarget device(kSize);
        {
            int error = 0;
            std::unique_ptr<UndoJournalFile> file =
                UndoJournalFile::Create(identity, TJournalWriter::SpeedCheck, error);
            ASSERT_TRUE(file) << error;
            UndoJournalTarget journal(device, file.get());
            ASSERT_EQ(journal.NameWrittenData(written), 0);
            const std::vector<uint8_t> tag(1024, 0xA5);
            ASSERT_EQ(journal.WriteAt(2048, tag.data(), 1024).error, 0);
            EXPECT_NE(journal.NameWrittenData(written), 0);
        }
        const TLeftJournal left = FindLeftJournal(identity);
        ASSERT_TRUE(left.found);
        EXPECT_EQ(left.writer, TJournalWriter::SpeedCheck);
        EXPECT_EQ(left.written.kind, written.kind);
        EXPECT_EQ(left.written.seed, written.seed);
        EXPECT_EQ(left.written.blockBytes, written.blockBytes);
        ASSERT_EQ(left.records.size(), 1u);
        EXPECT_EQ(left.records[0].Range(), (TByteRange{2048, 3072}));
        RemoveLeftJournal(left);
    }
}

// A journal cut short at any point: the records before the cut are whole, the one the cut
// falls in is named damaged, with where it lies once its offset and length are in the file.
// Only a journal cut where no record has begun holds no damaged record.
TEST_F(UndoJournalFileTest, ARecordCutShortIsNamedWithWhereItLies) {
    MemoryTarget device(kSize);
    device.Data() = Numbered(kSize);
    {
        int error = 0;
        std::unique_ptr<UndoJournalFile> file =
            UndoJournalFile::Create(identity, TJournalWriter::SpeedCheck, error);
        ASSERT_TRUE(file) << error;
        UndoJournalTarget journal(device, file.get());
        ASSERT_EQ(journal.NameWrittenData({TWrittenData::TKind::Tags, 7, 0}), 0);
        const std::vector<uint8_t> tag(2048, 0xA5);
        ASSERT_EQ(journal.WriteAt(4096, tag.data(), 1024).error, 0);
        ASSERT_EQ(journal.WriteAt(16384, tag.data(), 2048).error, 0);
    }
    const std::string path = UndoJournalPath(identity);
    std::string whole = testing::ReadWholeFile(path);
    const int64_t header = static_cast<int64_t>(whole.find("\n\n")) + 2;
    const int64_t second = header + 16 + 1024;  // where the second record begins
    const TByteRange first{4096, 5120}, last{16384, 18432}, none{};
    const struct {
        const char* name;
        int64_t length;  // of the file; -1: whole, and 16 bytes that fit no device follow
        std::size_t records;
        bool damaged;
        TByteRange range;
    } cuts[] = {
        {"at the end of the lines", header, 0, false, none},
        {"in the first offset", header + 5, 0, true, none},
        {"in the first length", header + 12, 0, true, none},
        {"after the first offset and length", header + 16, 0, true, first},
        {"in the first record's bytes", header + 16 + 600, 0, true, first},
        {"after the first record", second, 1, false, none},
        {"in the second offset", second + 1, 1, true, none},
        {"one byte before the end", second + 16 + 2047, 1, true, last},
        {"not cut", static_cast<int64_t>(whole.size()), 2, false, none},
        {"numbers that fit no device", -1, 2, true, none},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        std::string cutShort = whole;
        if (cut.length < 0)
            cutShort += std::string(8, '\x00') + std::string(8, '\x7F');
        else
            cutShort.resize(static_cast<std::size_t>(cut.length));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << cutShort;
        const TLeftJournal left = FindLeftJournal(identity);
        ASSERT_TRUE(left.found);
        EXPECT_EQ(left.records.size(), cut.records);
        EXPECT_EQ(left.damaged, cut.damaged);
        EXPECT_EQ(left.damagedRange, cut.range);
        EXPECT_EQ(left.written.kind, TWrittenData::TKind::Tags);
    }
}

// Whether a range may hold what an interrupted run writes: only a range read whole with
// none of the run's sectors in it does not (its write never came).
TEST(UndoJournal, ARangeHoldsNoWrittenDataOnlyWhenReadWholeWithoutTheRunsSectors) {
    constexpr uint64_t kNonce = 0x5EED;
    const TWrittenData tags{TWrittenData::TKind::Tags, kNonce, 0};
    const TByteRange range{8192, 16384};
    const struct {
        const char* name;
        TWrittenData written;
        int64_t taggedSector;  // -1: none
        bool readFails;
        bool mayHold;
    } cases[] = {
        {"as it was", tags, -1, false, false},
        {"one tagged sector in the middle", tags, 12288, false, true},
        {"the last sector tagged", tags, 16384 - 512, false, true},
        {"a tag just past the range", tags, 16384, false, false},
        {"a read that fails", tags, -1, true, true},
        {"a journal that does not name its data", {}, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTarget device(kSize);
        device.Data() = Numbered(kSize);
        if (c.taggedSector >= 0)
            FillTagged(device.Data().data() + c.taggedSector, 512, kNonce, c.taggedSector);
        if (c.readFails)
            device.FailReads({10240, 10752});
        EXPECT_EQ(MayHoldWrittenData(device, range, WrittenDataRecognizer(c.written)), c.mayHold);
    }
}

}  // namespace
}  // namespace drovask
