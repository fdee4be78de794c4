// Save and erase on the fault-injecting disk: a FUSE file with unreadable or
// unwritable ranges, attached as a loop device.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/block_size.h"
#include "engine/target_access.h"
#include "images/full_erase.h"
#include "images/save_image.h"
#include "tests/images/zlib_check.h"
#include "tests/support/engine_harness.h"
#include "tests/support/fault_disk.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using testing::EngineHarness;
using testing::FaultDisk;
using testing::FaultDiskOptions;
using testing::FaultRange;

// Exactly 32768 sectors of 512 bytes, so the range that starts at kDiskSize - 512 is one whole
// sector.
constexpr uint64_t kDiskSize = 16 * 1048576;

// A failed ASSERT leaves only this helper, not the test that called it; such a check also needs a
// function that returns void.
void Store(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
}

// Turns the text into uint8_t, so that it compares with the content vectors and with values such
// as 0xFF without sign trouble.
std::vector<uint8_t> Bytes(const std::string& path) {
    const std::string text = testing::ReadWholeFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The chunks [from, to) that the given ranges touch, in order.
std::vector<std::pair<int64_t, int64_t>> TouchedChunks(const std::vector<FaultRange>& ranges,
                                                       int64_t chunk, int64_t size) {
    // The set drops a chunk that two ranges share and keeps the starts sorted. With chunks of 1
    // MiB, a range from 9 MiB - 10 to 9 MiB + 10 gives the starts 8 MiB and 9 MiB, so both chunks
    // count as touched.
    std::set<int64_t> starts;
    for (const FaultRange& range : ranges)
        for (int64_t start = range.from / chunk * chunk; start < range.to; start += chunk)
            starts.insert(start);
    std::vector<std::pair<int64_t, int64_t>> chunks;
    // The last chunk is cut at the end of the disk when the size is not a multiple of the chunk.
    for (int64_t start : starts)
        chunks.emplace_back(start, std::min(start + chunk, size));
    return chunks;
}

// The ranges a save cannot salvage: the sectors that the ranges touch, neighbours merged.
std::vector<std::pair<int64_t, int64_t>> UnreadableSectors(const std::vector<FaultRange>& ranges,
                                                           int64_t sector) {
    // Each range is compared only with the last one stored, so the input must be sorted by its
    // start. Rounding goes outwards: offsets 32000 to 33000 become 31744 to 33280, three sectors.
    // Ranges that merely touch after rounding are joined too.
    std::vector<std::pair<int64_t, int64_t>> sectors;
    for (const FaultRange& range : ranges) {
        const int64_t from = range.from / sector * sector;
        const int64_t to = (range.to + sector - 1) / sector * sector;
        if (!sectors.empty() && sectors.back().second >= from)
            sectors.back().second = std::max(sectors.back().second, to);
        else
            sectors.emplace_back(from, to);
    }
    return sectors;
}

// The expected image is built from the same fault list that the disk gets: the content with the
// unreadable sectors zeroed. The error count, the reported ranges and the red lines must follow
// those merged ranges, for a raw and a compressed save alike.
TEST(ImageFaultDiskTest, SaveKeepsEveryReadableSectorAndStoresZerosForTheRest) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::TempDir dir;
    const auto content = testing::MixedContent(kDiskSize, 5);
    Store(dir.File("backing.bin"), content);
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.backingFile = dir.File("backing.bin");
    // A small spot, a spot across two pieces of the I/O unit (one track), a chunk that
    // cannot be read at all, and the last sector.
    options.readFail = {{3 * 1048576 + 100, 3 * 1048576 + 200},
                        {6 * 1048576 + 32000, 6 * 1048576 + 33000},
                        {9 * 1048576, 11 * 1048576},
                        {kDiskSize - 512, kDiskSize}};
    // Declared after dir, so it is destroyed first, while its backing file still exists.
    FaultDisk disk(options);

    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        EngineHarness h;
        TOpenedTarget target = OpenPhysicalDrive(disk.Device(), TAccess::Read);
        ASSERT_TRUE(target.handle);
        const std::string image = dir.File(compressed ? "a.zim" : "a.img");
        TTestResult result;
        SaveImage(image, target.handle.get(), target.size, target.ioUnit, compressed, result,
                  h.context);

        const int64_t chunk = ChunkSize(target.ioUnit, h.driveMap.UnitsPerBlock());
        // Only the sectors that cannot be read are missing: a wholly unreadable area over
        // several chunks is one line, a spot across two pieces of the I/O unit one too.
        const auto failed = UnreadableSectors(options.readFail, 512);
        // The four faults lie far apart and must stay four entries. The third already begins and
        // ends on sector borders, so rounding leaves its 2 MiB as they are.
        ASSERT_EQ(failed.size(), 4u);
        EXPECT_EQ(failed[2], std::make_pair(int64_t{9 * 1048576}, int64_t{11 * 1048576}));
        EXPECT_EQ(result.Status, trOk);
        EXPECT_EQ(result.ErrorCount, static_cast<int32_t>(failed.size()));
        std::vector<testing::RecordingView::FailedRange> ranges;
        std::vector<uint8_t> expected = content;
        for (auto [from, to] : failed) {
            ranges.push_back({TFailure::Read, from, to});
            std::fill(expected.begin() + from, expected.begin() + to, 0);
        }
        EXPECT_EQ(h.view.FailedRanges(), ranges);
        EXPECT_EQ(h.view.RedLines().size(), failed.size());
        // The map is coloured by chunk, not by failed range: a spot of 100 bytes marks one whole
        // block, and the 2 MiB area marks each chunk it touches.
        EXPECT_EQ(h.view.CountColor(PhysicalError),
                  static_cast<int>(TouchedChunks(options.readFail, chunk, target.size).size()));

        std::vector<uint8_t> saved = Bytes(image);
        if (compressed) {
            // The zlib stream starts after the 14 bytes of the .zim header, which would not
            // inflate.
            const auto inflated =
                testing::InflateWhole(std::vector<uint8_t>(saved.begin() + 14, saved.end()));
            ASSERT_TRUE(inflated.has_value());
            saved = *inflated;
        }
        EXPECT_TRUE(saved == expected)
            << "the image is not the disk with zeros in the unreadable pieces";
    }
}

// Unlike a save, which loses only sectors, an erase reports each chunk with an unwritable spot as
// a whole, so the expected ranges come from TouchedChunks and neighbours are not merged.
TEST(ImageFaultDiskTest, EraseLogsUnwritableRangesAndGoesOn) {
    DROVASK_REQUIRE_FAULT_DISK();
    testing::TempDir dir;
    Store(dir.File("backing.bin"), std::vector<uint8_t>(kDiskSize, 0x11));
    FaultDiskOptions options;
    options.size = kDiskSize;
    options.backingFile = dir.File("backing.bin");
    // One sector at the start of the second MiB, and 20 bytes that straddle the 9 MiB mark.
    options.writeFail = {{1048576, 1048576 + 512}, {9 * 1048576 - 10, 9 * 1048576 + 10}};
    FaultDisk disk(options);

    EngineHarness h;
    TOpenedTarget target = OpenPhysicalDrive(disk.Device(), TAccess::ReadWrite);
    ASSERT_TRUE(target.handle);
    TTestResult result;
    FullErase(target.handle.get(), target.ioUnit, target.size, 0, result, h.context);
    const int64_t chunk = ChunkSize(target.ioUnit, h.driveMap.UnitsPerBlock());
    // The handle is given up before the disk's file is read back, so the check sees the state
    // after the device was closed.
    target.handle.reset();

    const auto failed = TouchedChunks(options.writeFail, chunk, static_cast<int64_t>(kDiskSize));
    ASSERT_GE(failed.size(), 2u);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, static_cast<int32_t>(failed.size()));
    std::vector<testing::RecordingView::FailedRange> ranges;
    for (auto [from, to] : failed)
        ranges.push_back({TFailure::Write, from, to});
    EXPECT_EQ(h.view.FailedRanges(), ranges);
    EXPECT_EQ(h.view.RedLines().size(), failed.size());
    EXPECT_TRUE(h.view.replugPrompts.empty()) << "the replug is the run's, after its last pass";

    // Everything outside the failed chunks holds the fill byte.
    const auto stored = Bytes(disk.FilePath());
    ASSERT_EQ(stored.size(), kDiskSize);
    // Walks the gaps between failed chunks: each round checks from the end of the previous one to
    // the start of the next, and the check after the loop takes the tail. This relies on the
    // chunks being sorted and not overlapping. What the failed chunks hold is not checked.
    int64_t position = 0;
    for (auto [from, to] : failed) {
        EXPECT_TRUE(std::all_of(stored.begin() + position, stored.begin() + from,
                                [](uint8_t b) { return b == 0xFF; }))
            << "before " << from;
        position = to;
    }
    EXPECT_TRUE(
        std::all_of(stored.begin() + position, stored.end(), [](uint8_t b) { return b == 0xFF; }));
}

// The passes overwrite each other, so only the last one's 0x55 can be seen at the end; for the two
// before it just the status is checked. Pass 0 alone leaves 0xFF, as the test above shows.
TEST(ImageFaultDiskTest, ThreeErasePassesLeave55h) {
    DROVASK_REQUIRE_FAULT_DISK();
    FaultDiskOptions options;
    options.size = 4 * 1048576;
    FaultDisk disk(options);
    EngineHarness h;
    TOpenedTarget target = OpenPhysicalDrive(disk.Device(), TAccess::ReadWrite);
    ASSERT_TRUE(target.handle);
    for (int32_t pass = 0; pass < 3; ++pass) {
        TTestResult result;
        FullErase(target.handle.get(), target.ioUnit, target.size, pass, result, h.context);
        EXPECT_EQ(result.Status, trOk);
    }
    target.handle.reset();
    const auto stored = Bytes(disk.FilePath());
    ASSERT_EQ(stored.size(), options.size);
    EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(h.view.replugPrompts.empty()) << "the replug is the run's, after its last pass";
}

}  // namespace
}  // namespace drovask
