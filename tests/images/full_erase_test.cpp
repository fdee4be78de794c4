/*
 * Runs FullErase on a target in memory and checks the bytes left there together with what the
 * recording view was told. The pass index selects the fill byte, and one call makes one pass over
 * the target. Most tests use the fixture's map of 16 blocks, which makes a 16 MiB target move in
 * chunks of 1 MiB. Write errors are counted and leave the status at trOk, whereas a stop or a
 * missing target has a status of its own.
 */
#include "images/full_erase.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/images/image_action_fixture.h"

namespace drovask {
namespace {

using testing::ImageActionTest;
using testing::kMiB;
using testing::MemoryTarget;

using FullEraseTest = ImageActionTest;

// Checks the half-open range [from, to), which must lie within the data. An empty range gives
// true.
bool AllBytes(const std::vector<uint8_t>& data, std::size_t from, std::size_t to, uint8_t value) {
    return std::all_of(data.begin() + from, data.begin() + to,
                       [=](uint8_t b) { return b == value; });
}

TEST_F(FullEraseTest, FillByteFollowsThePassIndex) {
    // The fill bytes repeat after four passes: pass 4 is FFh again like pass 0, and pass 9 gives
    // AAh like pass 1.
    const std::pair<int32_t, uint8_t> cases[] = {{0, 0xFF}, {1, 0xAA}, {2, 0x55},
                                                 {3, 0x00}, {4, 0xFF}, {9, 0xAA}};
    MemoryTarget target(3 * kMiB + 512, 0x11);
    for (auto [pass, fill] : cases) {
        TTestResult result;
        FullErase(&target, 512, target.Size(), pass, result, h.context);
        EXPECT_EQ(result.Status, trOk);
        EXPECT_TRUE(AllBytes(target.Data(), 0, target.Data().size(), fill)) << "pass " << pass;
        EXPECT_EQ(EraseFillByte(pass), fill);
    }
    // Each of the six passes flushes the target once.
    EXPECT_EQ(target.FlushCalls(), 6);
    EXPECT_TRUE(h.view.replugPrompts.empty()) << "the replug is the run's, after its last pass";
    EXPECT_EQ(h.view.CountColor(Written), static_cast<int>(h.view.mapColors.size()));
    EXPECT_EQ(h.view.labels[TLabel::Stage], "Writing");
    EXPECT_GT(h.state.WriteSpeed.load(), 0.0);
}

TEST_F(FullEraseTest, ThreePassesLeave55h) {
    MemoryTarget target(2 * kMiB, 0x11);
    for (int32_t pass = 0; pass < 3; ++pass) {
        TTestResult result;
        FullErase(&target, 512, target.Size(), pass, result, h.context);
    }
    EXPECT_TRUE(AllBytes(target.Data(), 0, target.Data().size(), 0x55));
}

TEST_F(FullEraseTest, WriteErrorsAreLoggedAndTheEraseGoesOn) {
    MemoryTarget target(16 * kMiB, 0x11);
    target.FailWrites({kMiB, kMiB + 1});
    // This range straddles the boundary at 10 MiB and so fails two chunks. With the single bad
    // byte at 1 MiB, which costs its whole chunk, that makes three errors.
    target.FailWrites({9 * kMiB + 100, 10 * kMiB + 100});
    TTestResult result;
    FullErase(&target, 512, target.Size(), 0, result, h.context);
    EXPECT_EQ(result.Status, trOk);
    EXPECT_EQ(result.ErrorCount, 3);
    EXPECT_EQ(result.Message, "One or more errors found.");
    using Range = testing::RecordingView::FailedRange;
    EXPECT_EQ(h.view.FailedRanges(), (std::vector<Range>{{TFailure::Write, kMiB, 2 * kMiB},
                                                         {TFailure::Write, 9 * kMiB, 10 * kMiB},
                                                         {TFailure::Write, 10 * kMiB, 11 * kMiB}}));
    EXPECT_EQ(h.view.RedLines().size(), 3u);
    EXPECT_EQ(h.view.RedLines().front(),
              "Error at range [00100000h..00200000h]: device write error.");
    EXPECT_EQ(h.view.labels[TLabel::ErrorsFound], "3");
    EXPECT_EQ(h.view.CountColor(PhysicalError), 3);
    // The failed chunks at 1, 9 and 10 MiB are left out, and the good ones between and after them
    // must hold the fill byte.
    EXPECT_TRUE(AllBytes(target.Data(), 2 * kMiB, 9 * kMiB, 0xFF));
    EXPECT_TRUE(AllBytes(target.Data(), 11 * kMiB, 16 * kMiB, 0xFF));
}

TEST_F(FullEraseTest, StopLeavesTheRestAndFlushes) {
    MemoryTarget target(16 * kMiB, 0x11);
    // The stop takes effect after four chunks of 1 MiB, so the old 11h bytes must begin exactly at
    // 4 MiB.
    h.StopAfterMessages(4);
    TTestResult result;
    FullErase(&target, 512, target.Size(), 0, result, h.context);
    EXPECT_EQ(result.Status, trInterrupted);
    EXPECT_TRUE(AllBytes(target.Data(), 0, 4 * kMiB, 0xFF));
    EXPECT_TRUE(AllBytes(target.Data(), 4 * kMiB, 16 * kMiB, 0x11));
    EXPECT_EQ(target.FlushCalls(), 1);
    EXPECT_TRUE(h.view.replugPrompts.empty());
}

TEST_F(FullEraseTest, ShortLastChunkAndIoUnitMultiples) {
    // Chunks are whole multiples of the I/O unit: 32 * 32256 = 1032192 is the largest that fits in
    // 1 MiB. The last write takes what remains, 4096 or 32256 bytes.
    const struct {
        int64_t size;
        uint32_t ioUnit;
        std::vector<int64_t> writes;
    } cases[] = {
        {2 * kMiB + 4096, 512, {kMiB, kMiB, 4096}},
        {2 * 1032192 + 32256, 32256, {1032192, 1032192, 32256}},
    };
    for (const auto& c : cases) {
        // A single block covers the whole target, so the map does not force smaller chunks.
        h.driveMap.SetMaxHorizontal(1);
        h.driveMap.SetMaxVertical(1);
        MemoryTarget target(c.size, 0x11);
        std::vector<int64_t> writes;
        target.onTransfer = [&](int64_t, int64_t length) { writes.push_back(length); };
        TTestResult result;
        FullErase(&target, c.ioUnit, c.size, 0, result, h.context);
        EXPECT_EQ(writes, c.writes) << c.ioUnit;
        EXPECT_TRUE(AllBytes(target.Data(), 0, target.Data().size(), 0xFF));
    }
}

TEST_F(FullEraseTest, MissingHandleOrSize) {
    MemoryTarget target(kMiB);
    // A null handle with a good size and a good handle with a size of -1 are refused alike, before
    // anything is written.
    for (auto [handle, size] : {std::pair<Target*, int64_t>{nullptr, kMiB}, {&target, -1}}) {
        TTestResult result;
        FullErase(handle, 512, size, 0, result, h.context);
        EXPECT_EQ(result.Status, trInvalidHandle);
        EXPECT_EQ(result.Message, "Invalid handle.");
        EXPECT_TRUE(h.view.replugPrompts.empty());
    }
    EXPECT_EQ(target.WriteCalls(), 0);
}

}  // namespace
}  // namespace drovask
