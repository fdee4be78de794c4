// Save and load on real block devices: loop devices over files, images on disk,
// and a small tmpfs that fills up during a save. The .zim files are also inflated
// by Python's zlib, an implementation of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/block_size.h"
#include "engine/target_access.h"
#include "images/image_file.h"
#include "images/load_image.h"
#include "images/save_image.h"
#include "images/zim_format.h"
#include "tests/images/zlib_check.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loop_device.h"
#include "tests/support/root_check.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::CommandOutput;
using testing::EngineHarness;
using testing::LoopDevice;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::TempDir;

// Not a whole number of 63-sector tracks, so the last chunk is short.
constexpr int64_t kDiskSize = 24 * 1048576 + 4096;

// A failed ASSERT returns from this helper only; the calling test goes on.
void Store(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
}

// Reads through the device node rather than the file behind it. The result is shorter than length
// if the device ends earlier, and the path goes into the shell command unquoted.
std::string DeviceBytes(const std::string& device, int64_t length) {
    return CommandOutput("head -c " + std::to_string(length) + " " + device);
}

// Each test gets two loop devices of the same size: a source holding the mixed content and a
// destination filled with 0xEE, so that bytes a load did not touch can be told from those it
// wrote.
class ImageLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DROVASK_REQUIRE_DEVICES();
        m_content = testing::MixedContent(kDiskSize, 11);
        Store(m_dir.File("source.bin"), m_content);
        testing::CreateFile(m_dir.File("destination.bin"), kDiskSize, 0xEE);
        // Both files must exist at full size before they are attached, as the device takes its
        // size from the file.
        m_source = std::make_unique<LoopDevice>(m_dir.File("source.bin"));
        m_destination = std::make_unique<LoopDevice>(m_dir.File("destination.bin"));
    }

    // A failed open is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value; the caller then gets a result no save has filled in. The handle is closed
    // on return, before the test looks at the image.
    TTestResult Save(const std::string& image, bool compressed, EngineHarness& h) {
        TOpenedTarget target = OpenPhysicalDrive(m_source->Device(), TAccess::Read);
        EXPECT_TRUE(target.handle) << "open failed: " << target.error;
        TTestResult result;
        if (target.handle)
            SaveImage(image, target.handle.get(), target.size, target.ioUnit, compressed, result,
                      h.context);
        return result;
    }

    // The counterpart of Save on the destination, opened for writing. As the handle is closed on
    // return, tests read the device back with no handle of their own open.
    TTestResult Load(const std::string& image, bool compressed, EngineHarness& h) {
        TOpenedTarget target = OpenPhysicalDrive(m_destination->Device(), TAccess::ReadWrite);
        EXPECT_TRUE(target.handle) << "open failed: " << target.error;
        TTestResult result;
        if (target.handle)
            LoadImage(image, target.handle.get(), target.size, target.ioUnit, compressed, result,
                      h.context);
        return result;
    }

    // The content as a string, to compare with what ReadWholeFile and DeviceBytes return; length
    // must not exceed kDiskSize.
    std::string ContentText(int64_t length = kDiskSize) const {
        return std::string(m_content.begin(), m_content.begin() + length);
    }

    // Declared first and so destroyed last: the loop devices let go of their files before the
    // directory is removed.
    TempDir m_dir;
    std::vector<uint8_t> m_content;
    std::unique_ptr<LoopDevice> m_source;
    std::unique_ptr<LoopDevice> m_destination;
};

TEST_F(ImageLoopTest, RawRoundTrip) {
    EngineHarness save;
    const std::string image = m_dir.File("disk.img");
    const TTestResult saved = Save(image, false, save);
    ASSERT_EQ(saved.Status, trOk);
    EXPECT_EQ(saved.ErrorCount, 0);
    // One track is 32256 bytes, so the disk holds 780 tracks and a rest of 10240 bytes, which the
    // round trip has to carry as well.
    EXPECT_EQ(save.driveMap.MinUnitPerBlock(), 63 * 512);
    EXPECT_TRUE(ReadWholeFile(image) == ContentText());

    EngineHarness load;
    const TTestResult loaded = Load(image, false, load);
    EXPECT_EQ(loaded.Status, trOk);
    EXPECT_EQ(loaded.ErrorCount, 0);
    EXPECT_TRUE(DeviceBytes(m_destination->Device(), kDiskSize) == ContentText());
    // A load that succeeds asks for the replug exactly once.
    EXPECT_EQ(load.view.replugPrompts.size(), 1u);
}

TEST_F(ImageLoopTest, CompressedRoundTripInflatesWithPython) {
    EngineHarness save;
    const std::string image = m_dir.File("disk.zim");
    ASSERT_EQ(Save(image, true, save).Status, trOk);

    const std::string zim = ReadWholeFile(image);
    ASSERT_GT(zim.size(), kZimHeaderSize);
    const auto header = EncodeZimHeader(kDiskSize);
    EXPECT_EQ(zim.substr(0, kZimHeaderSize), std::string(header.begin(), header.end()));
    const std::string inflated = m_dir.File("inflated.bin");
    // d[14:] skips the header. eof shows that the stream ended properly and an empty unused_data
    // that nothing follows it; a failed assert makes Python exit with an error, so the command
    // does not return 0.
    ASSERT_EQ(RunCommand("python3 -c \"import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                         "o = zlib.decompressobj(); r = o.decompress(d[14:]); "
                         "assert o.eof and not o.unused_data; "
                         "open(sys.argv[2], 'wb').write(r)\" " +
                         image + " " + inflated),
              0);
    EXPECT_TRUE(ReadWholeFile(inflated) == ContentText());

    EngineHarness load;
    EXPECT_EQ(Load(image, true, load).Status, trOk);
    EXPECT_TRUE(DeviceBytes(m_destination->Device(), kDiskSize) == ContentText());
}

// An image smaller than the disk is loaded only after a Yes, and the rest of the disk keeps its
// bytes. A larger one is refused even though the prepared answer is Yes.
TEST_F(ImageLoopTest, LoadsThatDoNotFit) {
    const int64_t sector = 512;
    const struct {
        const char* name;
        int64_t imageSize;
        TMsgAnswer answer;
        uint8_t status;
        int64_t written;  // bytes of the image that must be on the device
    } cases[] = {
        {"one sector smaller, No", kDiskSize - sector, TMsgAnswer::No, trInterrupted, 0},
        {"one sector smaller, Yes", kDiskSize - sector, TMsgAnswer::Yes, trOk, kDiskSize - sector},
        {"one byte larger", kDiskSize + 1, TMsgAnswer::Yes, trInvalidHandle, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts 0xEE (octal 356) back over the whole destination, since an earlier case may have
        // written to it. 25 MiB is more than the device holds, so dd stops at its end with an
        // error, and the command's result is therefore not checked.
        RunCommand("dd if=/dev/zero bs=1M count=25 2>/dev/null | tr '\\0' '\\356' | dd of=" +
                   m_destination->Device() + " bs=1M oflag=direct 2>/dev/null");
        std::vector<uint8_t> image(m_content.begin(),
                                   m_content.begin() + std::min(c.imageSize, kDiskSize));
        // Only the larger image grows here, by one byte of 0x42; for the smaller ones the size is
        // already right.
        image.resize(static_cast<std::size_t>(c.imageSize), 0x42);
        Store(m_dir.File("part.img"), image);
        EngineHarness h;
        h.view.answers = {c.answer};
        const TTestResult result = Load(m_dir.File("part.img"), false, h);
        EXPECT_EQ(result.Status, c.status);
        const std::string device = DeviceBytes(m_destination->Device(), kDiskSize);
        // Splits the device at c.written: image before it, filler after it. With Yes the split is
        // at 25169408, so just the last 512 bytes must still be 0xEE; with 0 the whole device
        // must.
        EXPECT_TRUE(device.substr(0, c.written) == ContentText(c.written));
        EXPECT_EQ(device.substr(c.written), std::string(kDiskSize - c.written, '\xEE'));
    }
}

// Two kinds of broken image end differently: a stream that stops early is a file read error with
// status trWriteError, while one that inflates to wrong data is reported as damaged with
// trReadError. Both have written to the target by then, so both ask for a replug.
TEST_F(ImageLoopTest, TruncatedAndDamagedCompressedImages) {
    EngineHarness save;
    const std::string image = m_dir.File("disk.zim");
    ASSERT_EQ(Save(image, true, save).Status, trOk);
    const std::string zim = ReadWholeFile(image);

    const std::string truncated = m_dir.File("truncated.zim");
    Store(truncated, std::vector<uint8_t>(zim.begin(), zim.begin() + zim.size() / 2));
    EngineHarness cut;
    const TTestResult cutResult = Load(truncated, true, cut);
    EXPECT_EQ(cutResult.Status, trWriteError);
    EXPECT_EQ(cutResult.Message, "File read error.");
    EXPECT_EQ(cut.view.replugPrompts.size(), 1u);
    // Whole chunks up to the cut are on the device, nothing after them.
    const std::string device = DeviceBytes(m_destination->Device(), kDiskSize);
    const std::string expected = ContentText();
    // Finds how far the device agrees with the content. The device string comes first because
    // mismatch needs the second one to be at least as long.
    const auto firstDifference = static_cast<int64_t>(
        std::mismatch(device.begin(), device.end(), expected.begin()).first - device.begin());
    const int64_t chunk = ChunkSize(63 * 512, cut.driveMap.UnitsPerBlock());
    EXPECT_GT(firstDifference, 0);
    EXPECT_LT(firstDifference, kDiskSize);
    // Content that happens to start with 0xEE would match the untouched filler and push the first
    // difference past the true end of the writes. Rounding down to a chunk border undoes that: a
    // difference 3 bytes into the sixth chunk gives five chunks written.
    const int64_t written = firstDifference / chunk * chunk;
    EXPECT_EQ(device.substr(written), std::string(kDiskSize - written, '\xEE'));

    std::string damaged = zim;
    // Overwrites 200 bytes a third of the way in, well past the header, with a pattern that
    // depends on the position; the file keeps its length.
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 200; ++i)
        damaged[i] = static_cast<char>(i * 13);
    const std::string damagedPath = m_dir.File("damaged.zim");
    Store(damagedPath, std::vector<uint8_t>(damaged.begin(), damaged.end()));
    EngineHarness bad;
    const TTestResult badResult = Load(damagedPath, true, bad);
    EXPECT_EQ(badResult.Status, trReadError);
    EXPECT_EQ(badResult.Message, "The image file is damaged.");
    EXPECT_EQ(bad.view.replugPrompts.size(), 1u) << "a target written in part is replugged";
    const std::vector<std::string> red = bad.view.RedLines();
    ASSERT_EQ(red.size(), 2u);
    // These bytes inflate to other bytes; only the checksum at the stream's end finds
    // them, so no place is named.
    EXPECT_EQ(red[0],
              "The image file's checksum does not match its data: the wrong data may be "
              "anywhere in what was written.");
    // rfind with position 0 looks only at the start of the line, so this is a prefix test; the
    // offset after it is left open.
    EXPECT_EQ(red[1].rfind("The target was overwritten up to offset ", 0), 0u) << red[1];
}

// The run is stopped from within, after five messages, so the save has begun when it ends. No file
// of the image's name may remain.
TEST_F(ImageLoopTest, StopDuringSaveRemovesThePartialFile) {
    for (bool compressed : {false, true}) {
        EngineHarness h;
        h.StopAfterMessages(5);
        const std::string image = m_dir.File(compressed ? "stop.zim" : "stop.img");
        EXPECT_EQ(Save(image, compressed, h).Status, trInterrupted);
        EXPECT_FALSE(std::filesystem::exists(image)) << compressed;
    }
}

// The image path given here is the destination's device node, as if a disk had been picked as the
// file to save to. The save must fail at creating the file, with the data on the disk unchanged
// and the node still there.
TEST_F(ImageLoopTest, SaveNeverWritesIntoABlockDevice) {
    for (bool compressed : {false, true}) {
        EngineHarness h;
        const TTestResult result = Save(m_destination->Device(), compressed, h);
        EXPECT_EQ(result.Status, trWriteError) << compressed;
        EXPECT_EQ(result.Message, "Error creating image file.") << compressed;
        EXPECT_TRUE(DeviceBytes(m_destination->Device(), kDiskSize) ==
                    std::string(kDiskSize, '\xEE'))
            << "the disk keeps its data";
        EXPECT_TRUE(std::filesystem::exists(m_destination->Device()))
            << "a device node is never deleted";
    }
}

// A file system of 4 MiB cannot take an image of this 24 MiB disk, so the save runs out of space
// on the way.
TEST_F(ImageLoopTest, FullFileSystemFailsTheSaveAndLeavesNoFile) {
    const std::string mount = m_dir.File("small");
    std::filesystem::create_directory(mount);
    ASSERT_EQ(RunCommand("mount -t tmpfs -o size=4m tmpfs " + mount), 0);
    // Unmounts in a destructor, so that it also happens when an ASSERT leaves the test early. As a
    // local it goes before the fixture's directory, which could not be removed with the file
    // system still mounted in it.
    struct Unmount {
        std::string path;
        ~Unmount() { RunCommand("umount " + path); }
    } unmount{mount};

    // An older image of the name, which a failed save must leave as it was.
    const std::string older(512 * 1024, '\x42');
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        EngineHarness h;
        const std::string image = mount + (compressed ? "/full.zim" : "/full.img");
        Store(image, std::vector<uint8_t>(older.begin(), older.end()));
        const TTestResult result = Save(image, compressed, h);
        EXPECT_EQ(result.Status, trWriteError);
        EXPECT_EQ(result.Message, "File write error.");
        // The one red line gives the system's own reason, while the result's message stays
        // general.
        EXPECT_EQ(h.view.RedLines(),
                  std::vector<std::string>{"Error writing image file: No space left on device"});
        EXPECT_TRUE(ReadWholeFile(image) == older);
        // The only entry left may be the older image.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount),
                                std::filesystem::directory_iterator()),
                  1)
            << "the temporary file was left behind";
        // Gives the next round an empty file system, so that its count is again 1 and the full 4
        // MiB are available.
        std::filesystem::remove(image);
    }
}

}  // namespace
}  // namespace drovask
