// The console's capacity check on the fault-injecting disk: each kind of device gives
// its exit status (0 genuine, 1 counterfeit or bad sectors, 2 failure, 3 interrupted)
// and names what it found.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::PastCapacity;
using testing::ProcessResult;

constexpr std::uint64_t MiB = 1048576;

// Every disk announces 96 MiB, the 100663296 bytes that the expected texts quote. A capacity of 0
// means a genuine disk, and mode is then ignored; a period of 0 leaves wrapPeriod at its default.
FaultDiskOptions Disk(std::uint64_t capacity, PastCapacity mode, std::uint64_t period = 0) {
    FaultDiskOptions options;
    options.size = 96 * MiB;
    if (capacity > 0) {
        options.capacity = capacity;
        options.pastCapacity = mode;
    }
    if (period > 0)
        options.wrapPeriod = period;
    return options;
}

TEST(CapacityConsole, ExitStatusAndVerdictForEachKindOfDevice) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions vanishing = Disk(40 * MiB, PastCapacity::Lose);
    vanishing.vanishAfter = 12 * MiB;
    // The delay stretches the run so that the interruption arrives before the probe is over; a
    // fast disk could finish first.
    FaultDiskOptions slow = Disk(40 * MiB, PastCapacity::Lose);
    slow.delayMs = 20;
    struct Case {
        const char* name;
        FaultDiskOptions disk;
        std::vector<std::string> switches;
        int exitCode;
        std::vector<std::string> says;
        std::string interruptWhen{};  // empty: the run is not interrupted
    };
    // The expected numbers follow from the disks. 40 MiB + 512 is 41943552 bytes, so an error of
    // one sector fails the limbo case; the 64 MiB period is offset 04000000h. In the full test the
    // offsets 0, 32 MiB and 64 MiB share one place, where the tag of 64 MiB stays as the last one
    // written: address 02000000h therefore reads 04000000h, and the 64 MiB past the capacity make
    // 131072 bad sectors of 512 bytes.
    const Case cases[] = {
        {"genuine",
         Disk(0, PastCapacity::Lose),
         {"/SURE"},
         0,
         {"Capacity check (fast probe, the data kept) of /dev/",
          "Capacity: good. Usable 100663296 bytes (96 MB) of 100663296 bytes (96 MB) announced",
          "The data of the device was put back."}},
        {"limbo",
         Disk(40 * MiB + 512, PastCapacity::Lose),
         {"/SURE"},
         1,
         {"Capacity: limbo (writes past the real capacity are lost). Usable 41943552 bytes"}},
        {"chain, destructive",
         Disk(24 * MiB, PastCapacity::Wrap, 64 * MiB),
         {"/SURE", "/DESTRUCTIVE"},
         1,
         {"Capacity check (fast probe, the data not kept) of /dev/", "the data is not kept",
          "Addresses wrap: offset 04000000h reads the tag of offset 00000000h",
          "Capacity: chain (addresses wrap above the real capacity). Usable 25165824 bytes"}},
        {"wraparound smaller than the region",
         Disk(3000320, PastCapacity::Wrap),
         {"/SURE"},
         1,
         {"Capacity: wraparound (writes past the real capacity wrap onto the start). Usable "
          "3000320 bytes",
          "The data of the device was put back."}},
        {"wraparound, full test",
         Disk(32 * MiB, PastCapacity::Wrap),
         {"/SURE", "/PATTERN=1"},
         1,
         {"Capacity check (full test) of /dev/",
          "Error at address 02000000h: found the tag of offset 04000000h, which a lower "
          "address holds too",
          "Capacity: 33554432 bytes (32 MB) good from the start of 100663296 bytes (96 MB); "
          "131072 bad sectors."}},
        {"vanishing", vanishing, {"/SURE"}, 2, {"could not be put back", "Test fail:"}},
        {"question declined", Disk(0, PastCapacity::Lose), {}, 3, {"Nothing was done."}},
        {"interrupted",
         slow,
         {"/SURE"},
         3,
         {"The data of the device was put back.", "Test interrupted by user"},
         "Capacity probe of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disk for each case, since the destructive probe and the full test overwrite what
        // they run on. It lives until the end of the loop body, so the device is there for the
        // whole run.
        FaultDisk faulty(c.disk);
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=6"};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        argv.push_back("/START=" + faulty.Device());
        const ProcessResult result = testing::RunProgram(argv, c.interruptWhen);
        EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
        for (const std::string& text : c.says)
            EXPECT_NE(std::string::npos, result.output.find(text)) << text << "\n" << result.output;
    }
}

// The partition that /NEWPART makes after a fake was found: entry 0 of the table read
// back from the device ends inside the usable size.
TEST(CapacityConsole, NewPartitionIsLimitedToTheUsableSize) {
    DROVASK_REQUIRE_FAULT_DISK();
    struct Case {
        const char* name;
        FaultDiskOptions disk;
        std::vector<std::string> switches;
        int exitCode;
        std::uint64_t usable;  // 0: no partition is made
        std::string says;      // with usable 0: why not
    };
    FaultDiskOptions genuine = Disk(0, PastCapacity::Lose);
    FaultDiskOptions limbo = Disk(64 * MiB + 512, PastCapacity::Lose);
    FaultDiskOptions wrap = Disk(48 * MiB, PastCapacity::Wrap);
    // At 24 MiB this disk has 49152 sectors, fewer than the 65525 clusters a FAT32 volume needs
    // even with one sector per cluster, so no partition can be made on it.
    FaultDiskOptions small = Disk(24 * MiB, PastCapacity::Lose);
    const Case cases[] = {
        {"limbo, probe", limbo, {}, 1, 64 * MiB + 512, ""},
        {"wraparound, full test", wrap, {"/PATTERN=1"}, 1, 48 * MiB, ""},
        {"genuine", genuine, {}, 0, 0, "no partition was made"},
        // The type does not fit the usable size: the fake's exit status stays.
        {"too small for the type",
         small,
         {},
         1,
         0,
         "No partition was made: A FAT32 volume needs at least 65525 clusters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultDisk faulty(c.disk);
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL",           "/ACCESS=2",
                                         "/ACTION=6",      "/NEWPART=FAT32", "/SURE"};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        argv.push_back("/START=" + faulty.Device());
        const ProcessResult result = testing::RunProgram(argv);
        EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
        unsigned char mbr[512] = {};
        FILE* device = std::fopen(faulty.FilePath().c_str(), "rb");
        ASSERT_NE(device, nullptr);
        // One item of 512 bytes: a short read gives 0 and ends the test, rather than leaving zeros
        // that would pass for an empty table.
        ASSERT_EQ(1u, std::fread(mbr, sizeof mbr, 1, device));
        std::fclose(device);
        // Widening each byte to 64 bits before the shift keeps a top byte of 80h or more out of
        // the sign bit of an int, and lets the later products with 512 pass 4 GiB without
        // wrapping. Bytes 00 08 00 00 give 2048.
        const auto le32 = [&](int at) {
            return std::uint64_t{mbr[at]} | std::uint64_t{mbr[at + 1]} << 8 |
                   std::uint64_t{mbr[at + 2]} << 16 | std::uint64_t{mbr[at + 3]} << 24;
        };
        if (c.usable == 0) {
            EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
            // 0x1C6 + 4 is 0x1CA, the sector count of entry 0; zero there shows that no partition
            // was entered. The exit status checked above still tells the genuine disk (0) from the
            // fake that is too small (1).
            EXPECT_EQ(0u, le32(0x1C6 + 4)) << "a table was written";
            continue;
        }
        EXPECT_NE(std::string::npos, result.output.find("One new partition over the usable " +
                                                        std::to_string(c.usable) + " bytes"))
            << result.output;
        EXPECT_EQ(0x55, mbr[510]);
        EXPECT_EQ(0xAA, mbr[511]);
        const std::uint64_t first = le32(0x1C6);
        const std::uint64_t count = le32(0x1CA);
        EXPECT_GT(count, 0u);
        EXPECT_LE((first + count) * 512, c.usable) << result.output;
        // Laid out for flash: from 1 MiB in whole MiB, so that at most 1 MiB is lost.
        EXPECT_EQ(first, 2048u);
        EXPECT_EQ(count % 2048, 0u);
        // Together with the upper limit above, this leaves one possible end. For 64 MiB + 512
        // usable bytes, a count of 129024 ends at sector 131072, exactly 64 MiB; a count 2048
        // lower would end at 63 MiB, and adding 1 MiB would not pass the usable size.
        EXPECT_GT((first + count) * 512 + MiB, c.usable);
    }
}

// All the cases expect status 64, so the message is what shows that the intended rule did the
// refusing. No fault disk is needed, as /dev/null only fills the place of a target.
TEST(CapacityConsole, SwitchesThatDoNotFitTheCapacityCheckAreRefused) {
    const struct {
        std::vector<std::string> switches;
        std::string says;
    } cases[] = {
        {{"/ACTION=6", "/PATTERN=2"}, "takes /PATTERN=0 (fast probe) or /PATTERN=1"},
        {{"/ACCESS=0", "/ACTION=6"}, "the fast probe needs /ACCESS=1 or /ACCESS=2"},
        {{"/ACTION=6", "/PATTERN=1", "/DESTRUCTIVE"}, "/DESTRUCTIVE belongs to the capacity probe"},
        {{"/ACTION=1", "/DESTRUCTIVE"}, "/DESTRUCTIVE belongs to the capacity probe"},
        {{"/ACTION=6", "/DESTRUCTIVE=yes"}, "/DESTRUCTIVE takes no value"},
        {{"/ACTION=8"}, "/ACTION must be a number from 0 to 7"},
        {{"/ACCESS=1", "/ACTION=6", "/NEWPART=FAT32"}, "or to the capacity check of a whole disk"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/START=/dev/null"};
        argv.insert(argv.end(), c.switches.begin(), c.switches.end());
        const ProcessResult result = testing::RunProgram(argv);
        EXPECT_EQ(64, result.exitCode) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
}

}  // namespace
}  // namespace drovask

namespace drovask {
namespace {

// The journal files of the state folder.
std::vector<std::filesystem::path> Journals(const std::string& stateHome) {
    std::vector<std::filesystem::path> journals;
    std::error_code ignored;
    // With the error code, a folder that does not exist yet yields an empty list instead of an
    // exception; the test polls from before the probe has made it. Every entry counts, whatever
    // its name.
    for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/drovask", ignored))
        journals.push_back(entry.path());
    return journals;
}

// A probe killed with -9 while it has data of the device overwritten: the next run finds
// its record, says so and puts the data back when asked, leaving the device byte for byte
// as it was before the probe; until then another probe is refused, as it would replace
// the record.
TEST(CapacityConsole, AProbeKilledMidwayLeavesARecordThatTheNextRunPutsBack) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::TempDir dir;
    // A state folder inside the temporary directory starts without records and keeps the test away
    // from those of the user.
    const std::string stateHome = dir.File("state");
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);  // the programs started here inherit it
    FaultDiskOptions options = Disk(0, PastCapacity::Lose);
    options.size = 48 * MiB;
    options.backingFile = dir.File("backing");
    options.delayMs = 4;  // slow enough that the probe is caught in its rounds
    // Bytes that differ from sector to sector, as files on a stick do.
    std::string before(options.size, '\0');
    // A fixed seed gives the same data in each run. The multiplication wraps modulo 2^64, which is
    // defined for unsigned types, and the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < before.size(); ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        before[i] = static_cast<char>(state >> 56);
    }
    {
        // The inner block closes the stream, so the bytes have left its buffer before the disk is
        // set up on this file.
        std::ofstream out(options.backingFile, std::ios::binary);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }
    FaultDisk disk(options);
    const std::vector<std::string> probe = {DROVASK_CLI_PATH, "/ALL",  "/ACCESS=2",
                                            "/ACTION=6",      "/SURE", "/START=" + disk.Device()};
    {
        testing::StartedProgram killed(probe);
        // The record holds the 8 MiB of the region and the first sectors of a round: the
        // region's first sector carries its tag by then.
        const bool caught = testing::WaitUntil(
            [&] {
                const auto journals = Journals(stateHome);
                std::error_code ignored;
                return journals.size() == 1 &&
                       std::filesystem::file_size(journals[0], ignored) > 8 * MiB + 2048;
            },
            60000);
        ASSERT_TRUE(caught) << "the probe never had its record past the region";
        // SIGKILL cannot be handled, so the probe gets no chance to put the data back itself, as
        // it does when interrupted.
        killed.Signal(SIGKILL);
        // Once the process has ended, the probe can no longer change its record or the device
        // while the checks below read them.
        killed.Wait();
    }
    ASSERT_EQ(Journals(stateHome).size(), 1u);
    // Without this check the final comparison would also pass if the kill had come before any data
    // was overwritten.
    EXPECT_NE(testing::ReadWholeFile(options.backingFile), before)
        << "the killed probe had overwritten data";

    const ProcessResult refused = testing::RunProgram(probe);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("An interrupted capacity probe (process "), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("the probe starts only once that data is put back"),
              std::string::npos)
        << refused.output;
    ASSERT_EQ(Journals(stateHome).size(), 1u) << "the record is never replaced";

    // Another action than the probe is enough to be offered the restore. /SURE is left out, and
    // the program runs on a terminal so that the test can answer the question by typing.
    testing::TerminalProgram next(
        {DROVASK_CLI_PATH, "/ALL", "/ACCESS=2", "/ACTION=0", "/START=" + disk.Device()});
    ASSERT_TRUE(next.WaitFor("Put back what they held?")) << next.Wait().output;
    next.Type("y\n");
    const ProcessResult restored = next.Wait();
    EXPECT_NE(restored.output.find("The data of the device was put back."), std::string::npos)
        << restored.output;
    EXPECT_TRUE(Journals(stateHome).empty());
    EXPECT_EQ(testing::ReadWholeFile(options.backingFile), before);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace drovask
