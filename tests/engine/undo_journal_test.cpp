#include "engine/undo_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/undo_journal_file.h"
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
TEST(UndoJournalFile, ALeftJournalGivesItsRecordsInOrderWithoutACutOne) {
    testing::TempDir dir;
    ::setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
    const TDeviceIdentity identity{"/dev/sdz", "serial:ABC#", kSize};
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
    ::unsetenv("XDG_STATE_HOME");
}

// The journal names the run that wrote it, so that the next run can say which run was
// interrupted; a journal in the layout before that line (none) is a capacity probe's,
// its records read as before.
TEST(UndoJournalFile, ALeftJournalNamesTheRunThatWroteItAlsoInTheOlderLayout) {
    testing::TempDir dir;
    ::setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
    const TDeviceIdentity identity{"/dev/sdz", "serial:ABC#", kSize};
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
    RemoveLeftJournal(left);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace drovask
