// A run that keeps the device's data and is killed with -9 while it has some of it
// overwritten leaves its undo journal; the next run names the run that left it, refuses
// to write a journal of its own over it, and puts the data back when asked, leaving the
// device byte for byte as it was, except where something was written there since.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/capacity_tag.h"
#include "engine/undo_journal.h"
#include "engine/undo_journal_file.h"
#include "run/device_identity.h"
#include "tests/support/fault_disk.h"
#include "tests/support/memory_target.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::ProcessResult;

constexpr std::uint64_t MiB = 1048576;

std::vector<std::filesystem::path> Journals(const std::string& stateHome) {
    std::vector<std::filesystem::path> journals;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/drovask", ignored))
        journals.push_back(entry.path());
    return journals;
}

// Bytes that differ from sector to sector, as files on a stick do.
std::string Scrambled(std::uint64_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (char& byte : bytes) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

// A slow fault disk of scrambled bytes in a folder of its own, a state folder for the
// journals, and the console's command line for a run on the disk.
struct SlowDisk {
    static FaultDiskOptions Options(const testing::TempDir& dir) {
        FaultDiskOptions options;
        options.size = 32 * MiB;
        options.backingFile = dir.File("backing");
        options.writeMbps = 4;
        options.delayMs = 2;
        return options;
    }
    static std::string Filled(const FaultDiskOptions& options) {
        const std::string bytes = Scrambled(options.size);
        std::ofstream(options.backingFile, std::ios::binary) << bytes;
        return bytes;
    }
    std::vector<std::string> Run(const std::string& action) const {
        return {"/usr/bin/env",   "XDG_STATE_HOME=" + stateHome,
                DROVASK_CLI_PATH, "/ALL",
                "/ACCESS=2",      action,
                "/SURE",          "/START=" + disk.Device()};
    }
    std::string Now() const { return testing::ReadWholeFile(options.backingFile); }

    testing::TempDir dir;
    const std::string stateHome = dir.File("state");
    const FaultDiskOptions options = Options(dir);
    const std::string before = Filled(options);  // the disk's bytes before any run
    FaultDisk disk{options};
};

TEST(LeftJournalConsole, TheNextRunNamesTheKilledRunAndPutsItsDataBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    const struct {
        const char* name;
        std::string action;
        std::string left;   // the line that names the killed run
        std::string offer;  // the question
        std::string refusal;
    } cases[] = {
        // Killed inside one of its regions: their sequential writes are slow here.
        {"speed check", "/ACTION=7", "An interrupted speed check (process ",
         "An interrupted speed check left ",
         "that an interrupted speed check overwrote on this device is kept in "},
        {"capacity probe", "/ACTION=6", "An interrupted capacity probe (process ",
         "An interrupted capacity probe left ",
         "that an interrupted capacity probe overwrote on this device is kept in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowDisk slow;
        {
            testing::StartedProgram killed(slow.Run(c.action));
            // Caught with bytes of the device overwritten and recorded.
            const bool caught = testing::WaitUntil(
                [&] { return Journals(slow.stateHome).size() == 1 && slow.Now() != slow.before; },
                60000);
            ASSERT_TRUE(caught) << "the run never overwrote the device's data";
            killed.Signal(SIGKILL);
            killed.Wait();
        }
        ASSERT_EQ(Journals(slow.stateHome).size(), 1u);
        ASSERT_NE(slow.Now(), slow.before);

        // A speed check after either: the record is named after the run that left it, and
        // the check refuses to replace it.
        const ProcessResult refused = testing::RunProgram(slow.Run("/ACTION=7"));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_NE(refused.output.find(c.left), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find(c.refusal), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find(": the speed check starts only once that data is put back."),
                  std::string::npos)
            << refused.output;
        ASSERT_EQ(Journals(slow.stateHome).size(), 1u) << "the record is never replaced";

        testing::TerminalProgram next(slow.Run("/ACTION=0"));
        ASSERT_TRUE(next.WaitFor("Put back what they held?")) << next.Wait().output;
        next.Type("y\n");
        const ProcessResult restored = next.Wait();
        EXPECT_NE(restored.output.find(c.offer), std::string::npos) << restored.output;
        EXPECT_NE(restored.output.find("The data of the device was put back."), std::string::npos)
            << restored.output;
        EXPECT_TRUE(Journals(slow.stateHome).empty());
        EXPECT_TRUE(slow.Now() == slow.before)
            << "the device's bytes differ from those before the killed run";
    }
}

// The longest run of whole sectors in which now differs from before: [first, second).
std::pair<std::uint64_t, std::uint64_t> LongestChange(const std::string& before,
                                                      const std::string& now) {
    std::pair<std::uint64_t, std::uint64_t> longest{0, 0};
    std::uint64_t from = 0;
    bool inside = false;
    for (std::uint64_t at = 0; at <= before.size(); at += 512) {
        const bool changed = at < before.size() && before.compare(at, 512, now, at, 512) != 0;
        if (changed && !inside)
            from = at;
        if (!changed && inside && at - from > longest.second - longest.first)
            longest = {from, at};
        inside = changed;
    }
    return longest;
}

std::string RangeText(std::uint64_t from, std::uint64_t to) {
    char text[64];
    std::snprintf(text, sizeof text, "[%08llXh..%08llXh]", static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(to));
    return text;
}

// After the kill, the user writes something new where the killed run had written: the
// put-back leaves those bytes as they are and says so, and puts back all the rest.
TEST(LeftJournalConsole, BytesWrittenSinceTheKilledRunAreLeftAsTheyAre) {
    DROVASK_REQUIRE_FAULT_DISK();
    const struct {
        const char* name;
        std::string action;
    } cases[] = {{"speed check", "/ACTION=7"}, {"capacity probe", "/ACTION=6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowDisk slow;
        {
            testing::StartedProgram killed(slow.Run(c.action));
            const bool caught = testing::WaitUntil(
                [&] {
                    if (Journals(slow.stateHome).size() != 1)
                        return false;
                    const auto [changedFrom, changedTo] = LongestChange(slow.before, slow.Now());
                    return changedTo - changedFrom >= 4096;
                },
                60000);
            ASSERT_TRUE(caught) << "the run never overwrote the device's data";
            killed.Signal(SIGKILL);
            killed.Wait();
        }
        ASSERT_EQ(Journals(slow.stateHome).size(), 1u);

        // New bytes over the middle of what the run overwrote, through the device.
        const auto [changedFrom, changedTo] = LongestChange(slow.before, slow.Now());
        const std::uint64_t length =
            std::min<std::uint64_t>(16384, (changedTo - changedFrom) / 2 / 512 * 512);
        const std::uint64_t from = changedFrom + (changedTo - changedFrom - length) / 2 / 512 * 512;
        const std::string fresh(length, '\x5A');
        {
            std::fstream device(slow.disk.Device(),
                                std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(device.is_open());
            device.seekp(static_cast<std::streamoff>(from));
            device.write(fresh.data(), static_cast<std::streamsize>(length));
            ASSERT_TRUE(device.flush());
        }
        std::string expected = slow.before;
        expected.replace(from, length, fresh);

        testing::TerminalProgram next(slow.Run("/ACTION=0"));
        ASSERT_TRUE(next.WaitFor("Put back what they held?")) << next.Wait().output;
        next.Type("y\n");
        const ProcessResult restored = next.Wait();
        const std::string leftAlone = "The data at " + RangeText(from, from + length) +
                                      " was written again since the interrupted run: it is "
                                      "left as it is.";
        EXPECT_NE(restored.output.find(leftAlone), std::string::npos) << restored.output;
        // Only that range: what the run had kept but not written yet is not called changed.
        EXPECT_EQ(restored.output.find("was written again since"),
                  restored.output.rfind("was written again since"))
            << restored.output;
        EXPECT_NE(restored.output.find("The data of the device was put back."), std::string::npos)
            << restored.output;
        EXPECT_TRUE(Journals(slow.stateHome).empty());
        EXPECT_TRUE(slow.Now() == expected)
            << "the device holds other bytes than the new ones and those before the killed run";
    }
}

// Kills a run of action (one that keeps the data) once it has overwritten some of the
// disk and recorded it.
void KillWithDataOverwritten(const SlowDisk& slow, const std::string& action) {
    testing::StartedProgram killed(slow.Run(action));
    const bool caught = testing::WaitUntil(
        [&] { return Journals(slow.stateHome).size() == 1 && slow.Now() != slow.before; }, 60000);
    ASSERT_TRUE(caught) << "the run never overwrote the device's data";
    killed.Signal(SIGKILL);
    killed.Wait();
}

// Putting the data back writes to the device: it waits until no other run of this program
// reads or writes the device, and while it may write, no other run starts there.
TEST(LeftJournalConsole, APutBackKeepsClearOfOtherRunsOnTheDevice) {
    DROVASK_REQUIRE_FAULT_DISK();
    SlowDisk slow;
    ASSERT_NO_FATAL_FAILURE(KillWithDataOverwritten(slow, "/ACTION=7"));
    const std::string left = slow.Now();
    std::vector<std::string> untilStopped = slow.Run("/ACTION=0");
    untilStopped.push_back("/TESTLEN=1");
    {
        // A read test without a terminal declines the offer and reads on.
        testing::StartedProgram reader(untilStopped);
        if (!reader.WaitForOutput("The record stays in ")) {
            reader.Signal(SIGINT);
            FAIL() << reader.Wait().output;
        }
        testing::TerminalProgram offered(untilStopped);
        const bool declined = offered.WaitFor("The record stays in ");
        offered.Signal(SIGINT);  // also at its question, when it asks one
        const ProcessResult second = offered.Wait();
        const std::string busy =
            "The data cannot be put back while another run works on the "
            "device: " +
            slow.disk.Device() + " is in use: another Drovask run (pid " +
            std::to_string(reader.Pid()) + ") is reading it.";
        EXPECT_TRUE(declined) << second.output;
        EXPECT_NE(second.output.find(busy), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("Put back what they held?"), std::string::npos)
            << "a put-back that cannot be made is not offered\n"
            << second.output;
        EXPECT_EQ(second.exitCode, 3) << second.output;
        EXPECT_EQ(Journals(slow.stateHome).size(), 1u) << "the record is kept for a later run";
        EXPECT_TRUE(slow.Now() == left) << "the device was written while another run read it";

        reader.Signal(SIGINT);
        const ProcessResult first = reader.Wait();
        EXPECT_EQ(first.exitCode, 3) << first.output;
        EXPECT_EQ(first.output.find("Data changed"), std::string::npos) << first.output;
        EXPECT_NE(first.output.find("total 0 errors found"), std::string::npos) << first.output;
    }
    {
        // Once the device is free the put-back is offered; while it waits for its answer,
        // a run that would only read is refused.
        testing::TerminalProgram putting(slow.Run("/ACTION=0"));
        ASSERT_TRUE(putting.WaitFor("Put back what they held?")) << putting.Wait().output;
        const ProcessResult refused = testing::RunProgram(slow.Run("/ACTION=0"));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_NE(refused.output.find(slow.disk.Device() + " is in use: another Drovask run (pid "),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find(") is writing to it."), std::string::npos) << refused.output;
        putting.Type("y\n");
        const ProcessResult restored = putting.Wait();
        EXPECT_EQ(restored.exitCode, 0) << restored.output;
        EXPECT_NE(restored.output.find("The data of the device was put back."), std::string::npos)
            << restored.output;
        EXPECT_TRUE(Journals(slow.stateHome).empty());
        EXPECT_TRUE(slow.Now() == slow.before)
            << "the device's bytes differ from those before the killed run";
    }
}

// A journal whose last record is cut short (the file was damaged, or its run was killed
// while appending it): a record that has begun is named and the file kept, unless the
// device shows that its write never came; the whole records before it go back.
TEST(LeftJournalConsole, ARecordCutShortIsNamedAndItsJournalKept) {
    constexpr int64_t kSize = 1048576;
    constexpr uint64_t kNonce = 0xC0FFEE;
    const TByteRange first{65536, 131072}, second{262144, 393216};
    const struct {
        const char* name;
        int64_t cut;          // how far into the records the file goes
        bool secondWritten;   // the device holds the run's data at the second range
        bool asks;            // a whole record is left to put back
        std::string damaged;  // the line that names the damaged record; empty: none
        bool journalStays;
    } cases[] = {
        {"no record begun", 0, true, false, "", false},
        {"cut in the first record's offset", 4, true, false,
         "is damaged: the data of a range it kept, whose place cannot be read from it, cannot "
         "be put back.",
         true},
        {"cut in the first record's bytes", 16 + 4096, true, false,
         "is damaged: the data at [00010000h..00020000h] cannot be put back.", true},
        {"cut in the second record's bytes", 16 + first.Length() + 16 + 512, true, true,
         "is damaged: the data at [00040000h..00060000h] cannot be put back.", true},
        {"cut in the second record, whose write never came", 16 + first.Length() + 16 + 512, false,
         true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string image = dir.File("disk.img");
        const std::string stateHome = dir.File("state");
        const std::string before = Scrambled(kSize);
        // The run's journal as its writer makes it, and the device as the run left it.
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        testing::MemoryTarget device(kSize);
        std::copy(before.begin(), before.end(), device.Data().begin());
        {
            int error = 0;
            std::unique_ptr<UndoJournalFile> file = UndoJournalFile::Create(
                DeviceIdentityOf(image, kSize), TJournalWriter::CapacityProbe, error);
            ASSERT_TRUE(file) << error;
            UndoJournalTarget journal(device, file.get());
            ASSERT_EQ(journal.NameWrittenData({TWrittenData::TKind::Tags, kNonce, 0}), 0);
            for (const TByteRange& range : {first, second}) {
                std::vector<uint8_t> tags(static_cast<std::size_t>(range.Length()));
                FillTagged(tags.data(), range.Length(), kNonce, range.from);
                ASSERT_EQ(journal.WriteAt(range.from, tags.data(), range.Length()).error, 0);
            }
        }
        ::unsetenv("XDG_STATE_HOME");
        if (!c.secondWritten)
            std::copy(before.begin() + second.from, before.begin() + second.to,
                      device.Data().begin() + second.from);
        const std::string left(device.Data().begin(), device.Data().end());
        std::ofstream(image, std::ios::binary) << left;
        const std::vector<std::filesystem::path> journals = Journals(stateHome);
        ASSERT_EQ(journals.size(), 1u);
        const std::string whole = testing::ReadWholeFile(journals[0]);
        std::filesystem::resize_file(journals[0], whole.find("\n\n") + 2 + c.cut);

        const std::vector<std::string> run = {"/usr/bin/env",   "XDG_STATE_HOME=" + stateHome,
                                              DROVASK_CLI_PATH, "/ALL",
                                              "/ACCESS=2",      "/ACTION=0",
                                              "/START=" + image};
        ProcessResult result;
        if (c.asks) {
            testing::TerminalProgram next(run);
            const bool asked = next.WaitFor("Put back what they held?");
            next.Type(asked ? "y\n" : "\x03");
            result = next.Wait();
            ASSERT_TRUE(asked) << result.output;
        } else {
            result = testing::RunProgram(run);
            EXPECT_EQ(result.output.find("Put back what they held?"), std::string::npos)
                << result.output;
        }
        EXPECT_EQ(result.exitCode, 0) << result.output;
        if (c.damaged.empty()) {
            EXPECT_EQ(result.output.find("is damaged"), std::string::npos) << result.output;
        } else {
            EXPECT_NE(result.output.find("The record in " + journals[0].string() + " " + c.damaged),
                      std::string::npos)
                << result.output;
        }
        EXPECT_EQ(std::filesystem::exists(journals[0]), c.journalStays);
        if (c.journalStays) {
            EXPECT_NE(result.output.find("The damaged record stays in " + journals[0].string()),
                      std::string::npos)
                << result.output;
        }

        // Put back: the whole records when they are asked for; nothing else is written.
        std::string expected = left;
        if (c.asks)
            expected.replace(first.from, first.Length(), before, first.from, first.Length());
        EXPECT_TRUE(testing::ReadWholeFile(image) == expected)
            << "the image holds other bytes than the whole records put back";
        if (c.asks) {
            const std::string back = c.journalStays
                                         ? "The rest of the data of the device was put back."
                                         : "The data of the device was put back.";
            EXPECT_NE(result.output.find(back), std::string::npos) << result.output;
        }
    }
}

}  // namespace
}  // namespace drovask
