// The copying pass of a rescue puts each piece into the image while the next one is read.
#include "images/rescue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/images/image_action_fixture.h"

namespace drovask {
namespace {

using testing::ImageActionTest;
using testing::kMiB;
using testing::MemoryTarget;

class RescueCopyTest : public ImageActionTest {};

// Pieces reach the image whole and in order. The map counts a piece as finished only once
// the image took it, so a map file never claims data that is not in the image; a write
// that fails ends the pass there, and neither that piece nor the one read after it counts.
TEST_F(RescueCopyTest, APieceCountsAsFinishedOnlyOnceTheImageTookIt) {
    const struct {
        const char* what;
        int64_t failAt;  // the piece the image refuses, -1 for none
    } cases[] = {
        {"every piece taken", -1},
        {"the first piece refused", 0},
        {"the fourth piece refused", 3 * kMiB},
        {"the last piece refused", 15 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.view.log.clear();
        MemoryTarget target(16 * kMiB);
        FillCounting(target);
        TRescueMap map(target.Size());
        std::vector<uint8_t> image(static_cast<std::size_t>(target.Size()));
        std::vector<int64_t> taken;  // offsets, in the order the image got them
        std::atomic<int64_t> takenBytes{0};
        const Rescue::Sink sink = [&](const uint8_t* data, int64_t offset, int64_t length) {
            if (offset == c.failAt)
                return EFBIG;
            std::memcpy(image.data() + offset, data, static_cast<std::size_t>(length));
            taken.push_back(offset);
            takenBytes += length;
            return 0;
        };
        int64_t claimedBeyondImage = 0;
        const Rescue::Checkpoint checkpoint = [&](bool) {
            claimedBeyondImage =
                std::max(claimedBeyondImage, map.Total(TAreaStatus::Finished) - takenBytes.load());
        };
        TTestResult result;
        Rescue rescue(target, map, TRescueSettings{}, sink, checkpoint, result, h.context);
        const TRescueEnd end = rescue.Run();

        EXPECT_EQ(claimedBeyondImage, 0);
        const int64_t good = c.failAt < 0 ? target.Size() : c.failAt;
        std::vector<int64_t> expected;
        for (int64_t offset = 0; offset < good; offset += kMiB)
            expected.push_back(offset);
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(map.Total(TAreaStatus::Finished), good);
        EXPECT_EQ(map.Total(TAreaStatus::NonTried), target.Size() - good);
        EXPECT_EQ(0,
                  std::memcmp(image.data(), target.Data().data(), static_cast<std::size_t>(good)));
        if (c.failAt < 0) {
            EXPECT_EQ(end, TRescueEnd::Done);
            EXPECT_TRUE(h.view.RedLines().empty());
        } else {
            EXPECT_EQ(end, TRescueEnd::WriteFailed);
            EXPECT_EQ(h.view.RedLines(),
                      std::vector<std::string>{"Error writing image file: File too large"});
            // The refused piece and at most the one after it were read past the good ones.
            EXPECT_LE(target.ReadCalls(), good / kMiB + 2);
        }
    }
}

// A piece that cannot be read is left for trimming while the pass goes on; the pieces
// before and after it still reach the image in order, and trimming reads the failed one
// sector by sector.
TEST_F(RescueCopyTest, AnUnreadablePieceIsPassedByInOrder) {
    MemoryTarget target(16 * kMiB);
    FillCounting(target);
    target.FailReads({5 * kMiB + 4096, 5 * kMiB + 4096 + 512});
    TRescueMap map(target.Size());
    std::vector<uint8_t> image(static_cast<std::size_t>(target.Size()));
    std::vector<int64_t> taken;
    const Rescue::Sink sink = [&](const uint8_t* data, int64_t offset, int64_t length) {
        std::memcpy(image.data() + offset, data, static_cast<std::size_t>(length));
        taken.push_back(offset);
        return 0;
    };
    TTestResult result;
    Rescue rescue(
        target, map, TRescueSettings{}, sink, [](bool) {}, result, h.context);
    EXPECT_EQ(rescue.Run(), TRescueEnd::Done);

    EXPECT_EQ(map.Total(TAreaStatus::Bad), 512);
    EXPECT_EQ(map.Total(TAreaStatus::Finished), target.Size() - 512);
    // The copying pass: every whole piece but the sixth, in order; then the sixth's sectors.
    ASSERT_GE(taken.size(), 16u);
    for (int64_t i = 0; i < 15; ++i)
        EXPECT_EQ(taken[static_cast<std::size_t>(i)], (i < 5 ? i : i + 1) * kMiB) << i;
    std::vector<uint8_t> expected = target.Data();
    std::memset(expected.data() + 5 * kMiB + 4096, 0, 512);
    EXPECT_TRUE(image == expected);
}

}  // namespace
}  // namespace drovask
