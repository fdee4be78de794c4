#include "engine/check_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/cores.h"

namespace drovask {
namespace {

constexpr int64_t kMiB = 1048576;

// Per-chunk times in microseconds for 1 MiB chunks (F fast, S slow) and the CPUs the
// thread is moved to, with a fast check of 50 us/MiB on CPUs {1, 4, 6} starting on 4.
struct PlacementCase {
    const char* name;
    std::string times;
    std::vector<int> moves;
};

const PlacementCase kCases[] = {
    {"fast all along", "FFFFFFFFFFFF", {}},
    {"three slow chunks in a row are not enough", "SSSFSSSFSSSF", {}},
    {"four slow move on to the next CPU", "SSSSFFFF", {6}},
    {"stays where the check is fast", "SSSSFFFFFFFFFFFFFFFFFFFF", {6}},
    {"round again past the last CPU", "SSSSSSSSFFFF", {6, 1}},
    {"at most two moves per CPU", std::string(100, 'S'), {6, 1, 4, 6, 1, 4}},
};

TEST(CheckPlacementTest, MovesOnlyWhileTheCheckStaysSlow) {
    for (const PlacementCase& c : kCases) {
        std::vector<int> moves;
        int restored = 0;
        {
            CheckPlacement placement(
                50, {1, 4, 6}, 4,
                [&](int cpu) {
                    moves.push_back(cpu);
                    return true;
                },
                [&] { ++restored; });
            for (const char t : c.times)
                placement.Checked(kMiB, t == 'S' ? 50 * CheckPlacement::kSlowFactor * 1.2 : 55);
            EXPECT_EQ(placement.Moves(), static_cast<int>(c.moves.size())) << c.name;
        }
        EXPECT_EQ(moves, c.moves) << c.name;
        EXPECT_EQ(restored, c.moves.empty() ? 0 : 1) << c.name << ": all CPUs given back once";
    }
}

TEST(CheckPlacementTest, NoMoveWithOneCpuOrForShortChunks) {
    int moves = 0;
    const auto count = [&](int) { return ++moves, true; };
    {
        CheckPlacement single(50, {3}, 3, count, [] {});
        for (int i = 0; i < 20; ++i)
            single.Checked(kMiB, 1000);
    }
    {
        CheckPlacement shortChunks(50, {0, 1}, 0, count, [] {});
        for (int i = 0; i < 20; ++i)
            shortChunks.Checked(CheckPlacement::kTimedBytes - 512, 1000);
        // The time is per MiB: a slow half chunk counts as slow.
        for (int i = 0; i < CheckPlacement::kSlowInARow; ++i)
            shortChunks.Checked(kMiB / 2, 50);
    }
    EXPECT_EQ(moves, 1) << "only the half chunks checked at 100 us/MiB";
}

// On the real thread: a move runs it on one CPU, the end gives it all its CPUs back.
TEST(CheckPlacementTest, TheThreadRunsOnItsCpusAgainAfterwards) {
    if (ThreadCpus().size() < 2)
        GTEST_SKIP() << "needs at least two CPUs to move between";
    std::thread([] {
        const std::vector<int> before = ThreadCpus();
        {
            const auto placement = CheckPlacement::ForThisThread(50);
            for (int i = 0; i < CheckPlacement::kSlowInARow; ++i)
                placement->Checked(kMiB, 10000);
            EXPECT_EQ(placement->Moves(), 1);
            const std::vector<int> now = ThreadCpus();
            ASSERT_EQ(now.size(), 1u);
            EXPECT_EQ(CurrentCpu(), now[0]);
        }
        EXPECT_EQ(ThreadCpus(), before);
    }).join();
}

}  // namespace
}  // namespace drovask
