// Rescues on the fault disk through the console: a save with /MAPFILE that ends early (a
// stop signal, kill -9, the device gone) and is gone on with, retries of bad sectors, map
// files that do not belong to the device, and GNU ddrescue going on with a rescue that
// Drovask began and the reverse, on the same image and map file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "images/map_file.h"
#include "tests/support/fault_disk.h"
#include "tests/support/process.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace drovask {
namespace {

using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::FaultRange;
using testing::ProcessResult;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::TempDir;

constexpr int64_t kDiskSize = 8 * 1048576;
// Unreadable spots: a 4 KiB one, one across two sectors, the last sector.
const std::vector<FaultRange> kBadSpots = {{2 * 1048576 + 4096, 2 * 1048576 + 8192},
                                           {5 * 1048576 + 1000, 5 * 1048576 + 1100},
                                           {kDiskSize - 512, kDiskSize}};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Pattern(int64_t size, unsigned seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

void Store(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> Save(const std::string& device, const std::string& image,
                              const std::string& map, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "--foreground",   "60",
                                     DROVASK_CLI_PATH,   "/ALL",           "/ACCESS=2",
                                     "/ACTION=3",        "/FILE=" + image, "/START=" + device};
    if (!map.empty())
        argv.push_back("/MAPFILE=" + map);
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// The source with zeros in each sector that a range touches.
std::string WithZeros(std::string bytes, const std::vector<FaultRange>& ranges) {
    for (const FaultRange& range : ranges) {
        const int64_t from = range.from / 512 * 512;
        const int64_t to = (range.to + 511) / 512 * 512;
        std::fill(bytes.begin() + from, bytes.begin() + to, '\0');
    }
    return bytes;
}

// The areas of the map file of a status.
std::vector<FaultRange> AreasOf(const std::string& mapFile, TAreaStatus status) {
    std::vector<FaultRange> areas;
    const TMapFileLoad load = LoadMapFile(mapFile);
    if (!load.map)
        return areas;
    for (const TArea& area : load.map->AreasOf(status))
        areas.push_back({area.from, area.to});
    return areas;
}

// Waits (bounded) until the map file holds a failed area: the run is amid its rescue.
bool WaitForFailedArea(const std::string& mapFile) {
    return testing::WaitUntil([&] {
        const TMapFileLoad load = LoadMapFile(mapFile);
        return load.map && (load.map->Total(TAreaStatus::NonTrimmed) > 0 ||
                            load.map->Total(TAreaStatus::NonScraped) > 0 ||
                            load.map->Total(TAreaStatus::Bad) > 0);
    });
}

class RescueConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_FAULT_DISK();
        Store(m_backing, m_content);
    }

    // The disk with the bad spots, slow enough that a run can be caught amid its rescue.
    // Made again, it is served at the same place: the same card, plugged in again.
    FaultDiskOptions Disk(unsigned delayMs = 0) const {
        FaultDiskOptions options;
        options.baseDir = m_dir.File("card");
        options.size = kDiskSize;
        options.backingFile = m_backing;
        options.readFail = kBadSpots;
        options.delayMs = delayMs;
        return options;
    }

    TempDir m_dir;
    std::string m_backing = m_dir.File("card.bin");
    std::string m_content = Pattern(kDiskSize, 3);
    std::string m_expected = WithZeros(m_content, kBadSpots);
};

// A run stopped by Ctrl-C or killed outright, then the same command again, ends with the
// image of one run that was never interrupted. The second run reads nothing that the map
// file says is finished: on its disk those areas fail, and it finds no error there.
TEST_F(RescueConsole, AnInterruptedRescueGoesOnToTheImageOfOneRun) {
    uint64_t wholeRunReads = 0;
    {
        FaultDisk reference(Disk());
        const ProcessResult whole = testing::RunProgram(
            Save(reference.Device(), m_dir.File("whole.img"), m_dir.File("whole.map")));
        ASSERT_EQ(whole.exitCode, 1) << whole.output;
        wholeRunReads = reference.ReadCount();
    }
    ASSERT_TRUE(ReadWholeFile(m_dir.File("whole.img")) == m_expected);

    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGKILL");
        const std::string image = m_dir.File("card.img");
        const std::string map = m_dir.File("card.map");
        std::filesystem::remove(image);
        std::filesystem::remove(map);
        {
            FaultDisk disk(Disk(5));
            testing::StartedProgram first(Save(disk.Device(), image, map));
            ASSERT_TRUE(WaitForFailedArea(map));
            first.Signal(signal);
            const ProcessResult stopped = first.Wait();
            if (signal == SIGINT) {
                EXPECT_EQ(stopped.exitCode, 3) << stopped.output;
                EXPECT_TRUE(Contains(stopped.output, "the same command goes on from there"))
                    << stopped.output;
            } else {
                EXPECT_EQ(stopped.endSignal, SIGKILL);
            }
        }
        const std::vector<FaultRange> finished = AreasOf(map, TAreaStatus::Finished);
        ASSERT_FALSE(finished.empty());
        ASSERT_NE(AreasOf(map, TAreaStatus::Finished).back().to, kDiskSize)
            << "the run was over before it was interrupted";

        FaultDiskOptions fenced = Disk();
        fenced.readFail.insert(fenced.readFail.end(), finished.begin(), finished.end());
        FaultDisk again(fenced);
        const ProcessResult resumed = testing::RunProgram(Save(again.Device(), image, map));
        EXPECT_EQ(resumed.exitCode, 1) << resumed.output;
        EXPECT_TRUE(Contains(resumed.output, "Going on with the map file")) << resumed.output;
        EXPECT_TRUE(Contains(resumed.output, "Test completed, total 3 errors found."))
            << resumed.output;
        EXPECT_LT(again.ReadCount(), wholeRunReads);
        EXPECT_TRUE(ReadWholeFile(image) == ReadWholeFile(m_dir.File("whole.img")))
            << "the image differs from that of one uninterrupted run";
        EXPECT_EQ(AreasOf(map, TAreaStatus::Bad).size(), 3u);
    }
}

// A second rescue into an image that a first one is writing is refused, and the first goes
// on to its end unharmed.
TEST_F(RescueConsole, ASecondRescueIntoTheSameImageIsRefused) {
    FaultDisk disk(Disk(5));
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.map");
    testing::StartedProgram first(Save(disk.Device(), image, map));
    ASSERT_TRUE(WaitForFailedArea(map));
    const ProcessResult second = testing::RunProgram(Save(disk.Device(), image, map));
    EXPECT_EQ(second.exitCode, 2) << second.output;
    EXPECT_TRUE(Contains(second.output, "Another run is writing the image")) << second.output;
    const ProcessResult done = first.Wait();
    EXPECT_EQ(done.exitCode, 1) << done.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_expected);
}

// A map file that cannot be written at the start ends the rescue before it reads, and the
// image it made is gone again.
TEST_F(RescueConsole, AMapFileThatCannotBeWrittenLeavesNoImage) {
    FaultDisk disk(Disk());
    const std::string image = m_dir.File("card.img");
    const ProcessResult run =
        testing::RunProgram(Save(disk.Device(), image, m_dir.File("no-such-folder/card.map")));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, "Cannot write the map file")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(image));
}

// A map file under the image's own name (however spelt) would be renamed over the image
// it describes: the run would end with "every byte" and a map where the image was.
TEST_F(RescueConsole, AMapFileThatIsTheImageItselfIsRefused) {
    std::filesystem::create_directory(m_dir.File("sub"));
    const std::string image = m_dir.File("card.img");
    const std::string older = Pattern(kDiskSize, 9);
    for (const bool imageExists : {false, true})
        for (const std::string& map :
             {image, m_dir.Path() + "/./card.img", m_dir.File("sub/../card.img")}) {
            SCOPED_TRACE(map + (imageExists ? ", over an older image" : ", a new image"));
            std::filesystem::remove(image);
            if (imageExists)
                Store(image, older);
            const ProcessResult run = testing::RunProgram(Save(m_backing, image, map));
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_TRUE(Contains(run.output, "The map file " + map + " is the image itself"))
                << run.output;
            EXPECT_FALSE(Contains(run.output, "Pass #1")) << run.output;
            if (imageExists)
                EXPECT_TRUE(ReadWholeFile(image) == older) << "the older image changed";
            else
                EXPECT_FALSE(std::filesystem::exists(image));
        }
}

// A save without a map file into the image that a rescue writes in place would replace it
// under the rescue, which would go on writing into a file nobody can reach.
TEST_F(RescueConsole, ASaveWithoutAMapFileDoesNotReplaceTheImageOfARescue) {
    FaultDisk disk(Disk(5));
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.map");
    testing::StartedProgram first(Save(disk.Device(), image, map));
    ASSERT_TRUE(WaitForFailedArea(map));
    const ProcessResult plain = testing::RunProgram(Save(disk.Device(), image, ""));
    EXPECT_EQ(plain.exitCode, 2) << plain.output;
    EXPECT_TRUE(Contains(plain.output, "Another run is writing the image")) << plain.output;
    const ProcessResult done = first.Wait();
    EXPECT_EQ(done.exitCode, 1) << done.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_expected);
}

std::vector<std::string> Load(const std::string& target, const std::string& image) {
    return {"/usr/bin/timeout", "--foreground", "60",    DROVASK_CLI_PATH, "/ALL",
            "/ACCESS=2",        "/ACTION=4",    "/SURE", "/FILE=" + image, "/START=" + target};
}

// A load of the image that a rescue is still writing would put the part read so far and
// zeros on the target and call it done.
TEST_F(RescueConsole, TheImageOfARescueGoingOnIsNotLoaded) {
    FaultDisk disk(Disk(5));
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.map");
    const std::string target = m_dir.File("new-card.img");
    const std::string before = Pattern(kDiskSize, 9);
    Store(target, before);
    testing::StartedProgram rescue(Save(disk.Device(), image, map));
    ASSERT_TRUE(WaitForFailedArea(map));
    const ProcessResult load = testing::RunProgram(Load(target, image));
    EXPECT_EQ(load.exitCode, 2) << load.output;
    EXPECT_TRUE(Contains(load.output, "Another run is writing the image " + image)) << load.output;
    EXPECT_TRUE(ReadWholeFile(target) == before) << "the target was written";
    const ProcessResult done = rescue.Wait();
    EXPECT_EQ(done.exitCode, 1) << done.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_expected);
}

// While an image is loaded, a run that writes that image file (a test of it) is kept out,
// so that the target gets the image as it was.
TEST_F(RescueConsole, AnImageBeingLoadedIsNotWrittenByAnotherRun) {
    const std::string image = m_dir.File("card.img");
    Store(image, m_content);
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.backingFile = m_dir.File("new-card.bin");
    options.hangAfter = kDiskSize / 2;  // the load stays amid its writes until stopped
    options.attachLoop = false;         // a hung transfer of a file is woken by the signal
    FaultDisk target(options);
    testing::StartedProgram load(Load(target.FilePath(), image));
    ASSERT_TRUE(target.WaitForHang());
    const ProcessResult test =
        testing::RunProgram({"/usr/bin/timeout", "--foreground", "60", DROVASK_CLI_PATH, "/ALL",
                             "/ACCESS=2", "/ACTION=1", "/SURE", "/START=" + image});
    EXPECT_EQ(test.exitCode, 2) << test.output;
    EXPECT_TRUE(Contains(test.output, "is in use")) << test.output;
    load.Signal(SIGINT);
    const ProcessResult stopped = load.Wait();
    EXPECT_EQ(stopped.exitCode, 3) << stopped.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_content) << "the image was written while it was loaded";
}

// A device that goes away ends the run with its map file kept; back again (here under
// another node), the same save goes on and completes the image.
TEST_F(RescueConsole, ADeviceThatWentAwayIsGoneOnWithOnceItIsBack) {
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.map");
    {
        FaultDiskOptions options = Disk();
        options.vanishAfter = 3 * 1048576;
        options.vanishAs = FaultDiskOptions::Vanish::Unplugged;
        // The file itself: a loop device cannot tell that the file under it left.
        options.attachLoop = false;
        FaultDisk disk(options);
        const ProcessResult gone = testing::RunProgram(Save(disk.FilePath(), image, map));
        EXPECT_EQ(gone.exitCode, 2) << gone.output;
        EXPECT_TRUE(Contains(gone.output, "no longer present")) << gone.output;
        EXPECT_TRUE(Contains(gone.output, "the same command goes on from there")) << gone.output;
    }
    EXPECT_GT(AreasOf(map, TAreaStatus::NonTried).size(), 0u);
    ASSERT_TRUE(std::filesystem::exists(image)) << "the partial image of a rescue stays";

    FaultDisk back(Disk());
    const ProcessResult resumed = testing::RunProgram(Save(back.Device(), image, map));
    EXPECT_EQ(resumed.exitCode, 1) << resumed.output;
    EXPECT_TRUE(ReadWholeFile(image) == m_expected);
    EXPECT_TRUE(AreasOf(map, TAreaStatus::NonTried).empty());
}

// A rescue onto a volume that fills up cannot keep its map file up to date: it says so and
// does not claim that the map file keeps where it got to.
TEST_F(RescueConsole, AMapFileThatCouldNotBeSavedIsNotCalledUpToDate) {
    const std::string small = m_dir.File("small");
    std::filesystem::create_directory(small);
    ASSERT_EQ(testing::RunCommand("mount -t tmpfs -o size=4m tmpfs " + small), 0);
    struct Unmount {
        std::string path;
        ~Unmount() { testing::RunCommand("umount " + path); }
    } unmount{small};
    FaultDisk disk(Disk());
    const ProcessResult full =
        testing::RunProgram(Save(disk.Device(), small + "/card.img", small + "/card.img.map"));
    EXPECT_EQ(full.exitCode, 2) << full.output;
    EXPECT_TRUE(Contains(full.output, "Cannot write the map file")) << full.output;
    EXPECT_FALSE(Contains(full.output, "the same command goes on from there")) << full.output;
}

// An image on storage that fails under it (ext4 on a disk that stops taking transfers once
// a few MiB went through): every read worked and the map says so, but the image's sync
// failed, so its closing lines say what it may miss and never that it holds every byte.
TEST_F(RescueConsole, AnImageWhoseStorageFailedIsNotCalledWhole) {
    const std::string fsFile = m_dir.File("storage.ext4");
    ASSERT_EQ(testing::RunCommand("truncate -s 64M " + fsFile + " && mkfs.ext4 -q -F " + fsFile),
              0);
    FaultDiskOptions options;
    options.size = 64 * 1048576;
    options.backingFile = fsFile;
    options.vanishAfter = 4 * 1048576;
    FaultDisk storage(options);
    const std::string mounted = m_dir.File("mnt");
    std::filesystem::create_directory(mounted);
    ASSERT_EQ(testing::RunCommand("mount -t ext4 " + storage.Device() + " " + mounted), 0);
    struct Unmount {
        std::string path;
        ~Unmount() { testing::RunCommand("umount " + path + " || umount -l " + path); }
    } unmount{mounted};
    const ProcessResult run =
        testing::RunProgram(Save(m_backing, mounted + "/card.img", mounted + "/card.img.map"));
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_FALSE(Contains(run.output, "The image holds every byte of the device.")) << run.output;
    EXPECT_TRUE(Contains(run.output, "The image may miss any of the")) << run.output;
}

// A rescue stopped on one device is not gone on with on another of the same size (two
// image files, or a card and another in its place): the image would hold two devices'
// data. A map that names no device (GNU ddrescue's, an older one) is gone on with, saying
// that it could not be checked.
TEST_F(RescueConsole, AMapFileOfAnotherDeviceIsNotGoneOn) {
    const std::string other = m_dir.File("other.bin");
    const std::string otherContent = Pattern(kDiskSize, 8);
    Store(other, otherContent);
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.map");
    std::string stoppedImage, stoppedMap;
    {
        FaultDisk disk(Disk(5));
        testing::StartedProgram first(Save(disk.Device(), image, map));
        ASSERT_TRUE(WaitForFailedArea(map));
        first.Signal(SIGINT);
        ASSERT_EQ(first.Wait().exitCode, 3);
        stoppedImage = ReadWholeFile(image);
        stoppedMap = ReadWholeFile(map);
    }
    ASSERT_LT(AreasOf(map, TAreaStatus::Finished).back().to, kDiskSize);
    EXPECT_TRUE(Contains(stoppedMap, "\n# Device: file:")) << stoppedMap;

    {
        SCOPED_TRACE("another image file of the same size");
        const ProcessResult refused = testing::RunProgram(Save(other, image, map));
        EXPECT_EQ(refused.exitCode, 2) << refused.output;
        EXPECT_TRUE(Contains(refused.output,
                             "The map file " + map + " was made from another device (file:"))
            << refused.output;
        EXPECT_TRUE(Contains(refused.output, "this one is file:" + other + ", 8388608 bytes)"))
            << refused.output;
        EXPECT_FALSE(Contains(refused.output, "Going on with the map file")) << refused.output;
        EXPECT_TRUE(ReadWholeFile(image) == stoppedImage) << "the image changed";
        EXPECT_EQ(ReadWholeFile(map), stoppedMap) << "the map file changed";
    }
    {
        SCOPED_TRACE("the same card again, through its loop device");
        FaultDisk again(Disk());
        const ProcessResult resumed = testing::RunProgram(Save(again.Device(), image, map));
        EXPECT_EQ(resumed.exitCode, 1) << resumed.output;
        EXPECT_TRUE(Contains(resumed.output, "Going on with the map file")) << resumed.output;
        EXPECT_FALSE(Contains(resumed.output, "could not be checked")) << resumed.output;
        EXPECT_TRUE(ReadWholeFile(image) == m_expected);
    }
    {
        SCOPED_TRACE("a map that names no device");
        std::filesystem::remove(image);
        std::filesystem::remove(map);
        TRescueMap begun(kDiskSize);
        begun.Set(0, 1048576, TAreaStatus::Finished);
        ASSERT_EQ(SaveMapFile(map, begun, "2027-01-01 00:00:00"), 0);
        Store(image, otherContent.substr(0, 1048576));
        const ProcessResult unchecked = testing::RunProgram(Save(m_backing, image, map));
        EXPECT_EQ(unchecked.exitCode, 0) << unchecked.output;
        EXPECT_TRUE(Contains(unchecked.output,
                             "The map file " + map +
                                 " does not say which device it was made from: it could not be "
                                 "checked that it belongs to this device."))
            << unchecked.output;
        EXPECT_TRUE(ReadWholeFile(image) ==
                    otherContent.substr(0, 1048576) + m_content.substr(1048576))
            << "the finished area was read again, or the rest was not";
        EXPECT_TRUE(Contains(ReadWholeFile(map), "\n# Device: file:" + m_backing + ", 8388608"))
            << "the map file goes on without the device it is of";
    }
}

// A sector that fails its first reads and then reads: the copying pass and the trimming
// each fail on it once; a retry reads it.
TEST_F(RescueConsole, ARetryReadsASectorThatFailedBefore) {
    const struct {
        int retries;
        int errors;
    } cases[] = {{0, 1}, {1, 0}};
    const FaultRange unstable{3 * 1048576 + 1536, 3 * 1048576 + 2048};
    for (const auto& c : cases) {
        SCOPED_TRACE("/RETRIES=" + std::to_string(c.retries));
        FaultDiskOptions options;
        options.size = kDiskSize;
        options.backingFile = m_backing;
        options.flaky = {{unstable, 2}};
        // The file itself: the probe of a new loop device by udev would use up failures.
        options.attachLoop = false;
        FaultDisk disk(options);
        const std::string image = m_dir.File("retry" + std::to_string(c.retries) + ".img");
        const ProcessResult result = testing::RunProgram(Save(
            disk.FilePath(), image, image + ".map", {"/RETRIES=" + std::to_string(c.retries)}));
        EXPECT_EQ(result.exitCode, c.errors == 0 ? 0 : 1) << result.output;
        EXPECT_TRUE(Contains(
            result.output, "Test completed, total " + std::to_string(c.errors) + " errors found."))
            << result.output;
        EXPECT_EQ(Contains(result.output, "Retry 1 of 1"), c.retries == 1) << result.output;
        EXPECT_TRUE(ReadWholeFile(image) ==
                    (c.errors == 0 ? m_content : WithZeros(m_content, {unstable})));
    }
}

// What does not belong together is refused before anything is read, and nothing is
// written: a map file of another size, an image without its map, a compressed image, an
// image name that is a folder or a link.
TEST_F(RescueConsole, AMapFileThatDoesNotFitIsRefusedUntouched) {
    FaultDisk disk(Disk());
    const std::string otherMap = m_dir.File("other.map");
    {
        TRescueMap other(kDiskSize / 2);
        other.Set(0, 1048576, TAreaStatus::Finished);
        ASSERT_EQ(SaveMapFile(otherMap, other, "2027-01-01 00:00:00"), 0);
    }
    const std::string otherMapText = ReadWholeFile(otherMap);
    const std::string lonely = m_dir.File("lonely.img");
    Store(lonely, "an older image");
    const std::string folder = m_dir.File("folder");
    std::filesystem::create_directory(folder);
    const std::string link = m_dir.File("link.img");
    std::filesystem::create_symlink(lonely, link);
    const struct {
        const char* name;
        std::string image;
        std::string map;
        std::string says;
    } cases[] = {
        {"another size", m_dir.File("new.img"), otherMap,
         "covers 4194304 bytes, the device has 8388608"},
        {"an image without its map", lonely, m_dir.File("lonely.map"),
         "exists, its map file " + m_dir.File("lonely.map") + " does not"},
        {"a compressed image", m_dir.File("new.zim"), m_dir.File("new.map"),
         "A compressed image cannot be written in place"},
        {"a folder named as the image", folder, folder + ".map",
         "The image file " + folder +
             " is a folder; an image can only be a regular file or a new name."},
        {"a folder named as the image of a map", folder, otherMap,
         "The image file " + folder + " is a folder"},
        {"a link named as the image", link, link + ".map",
         "The image file " + link + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = testing::RunProgram(Save(disk.Device(), c.image, c.map));
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
        EXPECT_TRUE(Contains(result.output, "Test fail: The rescue was not started."))
            << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("new.img")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("new.zim")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("new.map")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("lonely.map")));
    EXPECT_FALSE(std::filesystem::exists(folder + ".map"));
    EXPECT_FALSE(std::filesystem::exists(link + ".map"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(ReadWholeFile(lonely), "an older image");
    EXPECT_EQ(ReadWholeFile(otherMap), otherMapText);
}

// A map file that says its rescue is finished leaves nothing to read: the save says so
// instead of "every byte", whatever the device holds now (here another source), and
// leaves the image as it was. A finished rescue is no failure, but bad sectors that the map
// keeps are still the image's errors; with /RETRIES they are something to read again, and
// the run reads them.
TEST_F(RescueConsole, AFinishedMapFileMakesNoSaveThatLooksNew) {
    const std::string image = m_dir.File("card.img");
    const std::string map = m_dir.File("card.img.map");
    const int64_t bad = 3 * 1048576;
    const struct {
        const char* name;
        bool badSector;
        std::vector<std::string> more;
        bool finished;
        int exitCode;
    } cases[] = {
        {"every byte finished", false, {}, true, 0},
        {"a bad sector, no retries", true, {}, true, 1},
        {"a bad sector, one retry", true, {"/RETRIES=1"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(image);
        std::filesystem::remove(map);
        Store(m_backing, m_content);
        const ProcessResult first = testing::RunProgram(Save(m_backing, image, map));
        ASSERT_EQ(first.exitCode, 0) << first.output;
        ASSERT_TRUE(ReadWholeFile(image) == m_content);
        if (c.badSector) {
            TMapFileLoad load = LoadMapFile(map);
            ASSERT_TRUE(load.map) << load.problem;
            load.map->Set(bad, bad + 512, TAreaStatus::Bad);
            ASSERT_EQ(SaveMapFile(map, *load.map, "2027-01-01 00:00:00"), 0);
        }
        const std::string other = Pattern(kDiskSize, 5);
        Store(m_backing, other);
        const ProcessResult again = testing::RunProgram(Save(m_backing, image, map, c.more));
        EXPECT_EQ(again.exitCode, c.exitCode) << again.output;
        const std::string says = "The map file " + map +
                                 " says this rescue is finished: nothing was read. Remove it, or "
                                 "choose another image name, for a new save.";
        EXPECT_EQ(Contains(again.output, says), c.finished) << again.output;
        if (c.finished) {
            EXPECT_FALSE(Contains(again.output, "The image holds every byte of the device."))
                << again.output;
        }
        const std::string saved = ReadWholeFile(image);
        ASSERT_EQ(saved.size(), m_content.size());
        EXPECT_TRUE(saved.compare(0, bad, m_content, 0, bad) == 0) << "a finished area was read";
        EXPECT_EQ(saved.compare(bad, 512, other, bad, 512) == 0, !c.finished)
            << "the bad sector is read again only on a retry";
    }
}

// The report of a rescue: the bytes of each status, the passes and the map file, in a
// document that the schema accepts.
TEST_F(RescueConsole, TheReportRecordsTheRescue) {
    FaultDisk disk(Disk());
    const std::string image = m_dir.File("card.img");
    const std::string report = m_dir.File("report.json");
    const ProcessResult result = testing::RunProgram(
        Save(disk.Device(), image, image + ".map", {"/RETRIES=2", "/REPORT=" + report}));
    ASSERT_EQ(result.exitCode, 1) << result.output;
    const nlohmann::json document = nlohmann::json::parse(ReadWholeFile(report));
    const nlohmann::json& rescue = document.at("rescue");
    EXPECT_EQ(rescue.at("finished"), kDiskSize - 5632);
    EXPECT_EQ(rescue.at("bad"), 5632);
    EXPECT_EQ(rescue.at("badAreas"), 3);
    for (const char* none : {"nonTried", "nonTrimmed", "nonScraped"})
        EXPECT_EQ(rescue.at(none), 0) << none;
    // Copying, trimming, scraping (the spot across two sectors) and two retries.
    EXPECT_EQ(rescue.at("passes"), 5);
    EXPECT_EQ(rescue.at("mapFile"), image + ".map");
    const std::string source = DROVASK_SOURCE_DIR;
    EXPECT_EQ(RunCommand("python3 " + source + "/tests/report/validate_report.py " + source +
                         "/docs/report.schema.json " + report),
              0);
}

// A rescued image with its map file beside it: the load says, before its question and in
// its log, how many bytes of the image were never read; an image without one says nothing.
TEST_F(RescueConsole, ALoadOfARescuedImageSaysWhatItNeverHeld) {
    const std::string target = m_dir.File("target.bin");
    const std::string image = m_dir.File("rescued.img");
    Store(image, m_expected);
    Store(target, std::string(static_cast<std::size_t>(kDiskSize), '\x11'));
    TRescueMap map(kDiskSize);
    map.Set(0, kDiskSize, TAreaStatus::Finished);
    map.Set(4096, 4096 + 1536, TAreaStatus::Bad);
    map.Set(kDiskSize - 65536, kDiskSize, TAreaStatus::NonTried);
    ASSERT_EQ(SaveMapFile(image + ".map", map, "2027-01-01 00:00:00"), 0);
    const std::string note = "The map file " + image +
                             ".map says that 67072 bytes of this image were never read from its "
                             "device: they are written as zeros.";
    const auto load = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = {DROVASK_CLI_PATH, "/ALL",           "/ACCESS=2",
                                         "/ACTION=4",      "/FILE=" + image, "/START=" + target};
        argv.insert(argv.end(), more.begin(), more.end());
        return testing::RunProgram(argv);
    };

    const ProcessResult declined = load({});
    EXPECT_EQ(declined.exitCode, 3) << declined.output;
    const std::size_t question = declined.output.find("DESTROYED");
    ASSERT_NE(question, std::string::npos) << declined.output;
    EXPECT_NE(declined.output.find(note, question), std::string::npos) << declined.output;
    EXPECT_EQ(ReadWholeFile(target), std::string(static_cast<std::size_t>(kDiskSize), '\x11'));

    const ProcessResult loaded = load({"/SURE"});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    EXPECT_TRUE(Contains(loaded.output, note + "\n")) << loaded.output;
    EXPECT_TRUE(ReadWholeFile(target) == m_expected);

    // A map file there that is no map: what it was meant to say is unknown, and the load
    // says so, in its question too.
    Store(image + ".map", "0x00000000  0x00100000  +\ngarbage\n");
    const std::string unreadable = "The map file " + image +
                                   ".map beside the image cannot be read (line 1: not the status "
                                   "line \"current_pos current_status current_pass\"): what it "
                                   "says about bytes of this image that were never read from its "
                                   "device is not known.";
    const ProcessResult garbled = load({});
    EXPECT_EQ(garbled.exitCode, 3) << garbled.output;
    EXPECT_NE(garbled.output.find(unreadable, garbled.output.find("DESTROYED")), std::string::npos)
        << garbled.output;
    const ProcessResult loadedAnyway = load({"/SURE"});
    EXPECT_EQ(loadedAnyway.exitCode, 0) << loadedAnyway.output;
    EXPECT_TRUE(Contains(loadedAnyway.output, unreadable + "\n")) << loadedAnyway.output;

    std::filesystem::remove(image + ".map");
    const ProcessResult plain = load({"/SURE"});
    EXPECT_FALSE(Contains(plain.output, "were never read")) << "no map, no note";
    EXPECT_FALSE(Contains(plain.output, "cannot be read")) << plain.output;
}

// ---- GNU ddrescue on the same files ----------------------------------------------------

std::string DdrescueUnavailableReason() {
    if (RunCommand("command -v ddrescue >/dev/null && command -v ddrescuelog >/dev/null") != 0)
        return "GNU ddrescue is not installed (Debian package gddrescue)";
    return {};
}

#define REQUIRE_DDRESCUE()                                       \
    do {                                                         \
        const std::string reason_ = DdrescueUnavailableReason(); \
        if (!reason_.empty())                                    \
            GTEST_SKIP() << reason_;                             \
    } while (0)

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// ddrescue goes on with a rescue that Drovask began, Drovask with one that ddrescue began:
// either way the image is byte for byte that of one Drovask run (cmp), and ddrescuelog
// reads the finished map as Drovask's closing lines tell it.
TEST_F(RescueConsole, DdrescueAndDrovaskGoOnWithEachOthersRescue) {
    REQUIRE_DDRESCUE();
    {
        FaultDisk reference(Disk());
        const ProcessResult whole = testing::RunProgram(
            Save(reference.Device(), m_dir.File("whole.img"), m_dir.File("whole.map")));
        ASSERT_EQ(whole.exitCode, 1) << whole.output;
        // The status as ddrescuelog sees it: finished, the three bad areas, and the bad
        // sectors it lists are those of the red lines.
        const std::string status =
            testing::CommandOutput("ddrescuelog -t " + Quoted(m_dir.File("whole.map")) + " 2>&1");
        EXPECT_TRUE(Contains(status, "current status: finished")) << status;
        EXPECT_TRUE(Contains(status, "bad-sector:     5632 B,  in      3 area(s)")) << status;
        EXPECT_TRUE(Contains(whole.output, "bad-sector 5632 bytes in 3 areas")) << whole.output;
        std::ostringstream sectors;
        for (const FaultRange& spot : kBadSpots)
            for (int64_t sector = spot.from / 512; sector < (spot.to + 511) / 512; ++sector)
                sectors << sector << "\n";
        EXPECT_EQ(testing::CommandOutput("ddrescuelog -l- " + Quoted(m_dir.File("whole.map"))),
                  sectors.str());
        for (const FaultRange& spot : kBadSpots) {
            char line[100];
            std::snprintf(line, sizeof line, "Error at range [%.8llXh..%.8llXh]",
                          static_cast<unsigned long long>(spot.from / 512 * 512),
                          static_cast<unsigned long long>((spot.to + 511) / 512 * 512));
            EXPECT_TRUE(Contains(whole.output, line)) << line;
        }
    }
    ASSERT_TRUE(ReadWholeFile(m_dir.File("whole.img")) == m_expected);

    {
        SCOPED_TRACE("Drovask begins, ddrescue goes on");
        const std::string image = m_dir.File("a.img");
        const std::string map = m_dir.File("a.map");
        FaultDisk disk(Disk(5));
        {
            testing::StartedProgram first(Save(disk.Device(), image, map));
            ASSERT_TRUE(WaitForFailedArea(map));
            first.Signal(SIGINT);
            EXPECT_EQ(first.Wait().exitCode, 3);
        }
        const std::string run = "ddrescue -d -f " + Quoted(disk.Device()) + " " + Quoted(image) +
                                " " + Quoted(map) + " >/dev/null 2>&1";
        EXPECT_EQ(RunCommand(run), 0);
        EXPECT_EQ(RunCommand("cmp " + Quoted(image) + " " + Quoted(m_dir.File("whole.img"))), 0);
        EXPECT_EQ(AreasOf(map, TAreaStatus::Bad).size(), 3u);
    }
    {
        SCOPED_TRACE("ddrescue begins, Drovask goes on");
        const std::string image = m_dir.File("b.img");
        const std::string map = m_dir.File("b.map");
        FaultDisk disk(Disk(5));
        // Stopped after a second, amid its rescue, as a user stops it.
        RunCommand("timeout -s INT 1 ddrescue -d " + Quoted(disk.Device()) + " " + Quoted(image) +
                   " " + Quoted(map) + " >/dev/null 2>&1");
        const TMapFileLoad begun = LoadMapFile(map);
        ASSERT_TRUE(begun.map) << begun.problem;
        ASSERT_LT(begun.map->Total(TAreaStatus::Finished), static_cast<int64_t>(kDiskSize));
        const ProcessResult resumed = testing::RunProgram(Save(disk.Device(), image, map));
        EXPECT_EQ(resumed.exitCode, 1) << resumed.output;
        EXPECT_TRUE(Contains(resumed.output, "Going on with the map file")) << resumed.output;
        EXPECT_EQ(RunCommand("cmp " + Quoted(image) + " " + Quoted(m_dir.File("whole.img"))), 0);
        const std::string status = testing::CommandOutput("ddrescuelog -t " + Quoted(map));
        EXPECT_TRUE(Contains(status, "bad-sector:     5632 B,  in      3 area(s)")) << status;
    }
}

}  // namespace
}  // namespace drovask
