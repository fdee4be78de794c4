// The speed by position: which stretch a transfer counts in, what a stretch's speed is
// over several passes, and the average, slowest and fastest stretch.
#include "engine/speed_series.h"

#include <gtest/gtest.h>

#include "engine/speed_text.h"

namespace drovask {
namespace {

constexpr int64_t kMb = 1048576;

TEST(SpeedSeriesTest, StretchIsTheLargerOfOneBlockAndHalfAPercentInWholeBlocks) {
    struct Case {
        int64_t targetSize, blockSize, stretch;
    };
    const Case cases[] = {
        {200 * kMb, kMb, kMb},              // half a percent is exactly one block
        {64 * kMb, 32256, 11 * 32256},      // 335545 bytes rounded up to whole tracks
        {4 * kMb, 32256, 32256},            // the block is larger than half a percent
        {1, 512, 512},                      // a target smaller than a block
        {100 * kMb, 0, (100 * kMb) / 200},  // no map: half a percent alone
        {0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stretch, TSpeedSeries::StretchSize(c.targetSize, c.blockSize))
            << c.targetSize << " / " << c.blockSize;
}

TEST(SpeedSeriesTest, EachStretchAddsUpItsTransfersOverAllPassesAndDirectionsApart) {
    TSpeedSeries series;
    series.Begin(400 * kMb, kMb);  // stretches of 2 MiB
    ASSERT_EQ(2 * kMb, series.Stretch());
    EXPECT_TRUE(series.Empty());
    // Two passes over the first stretch, one at 1 MiB per 10 ms and one at 1 MiB per 30 ms:
    // 2 MiB in 40 ms is 50 MB/s, not the mean of 100 and 33.
    series.Add(TSpeedDirection::Write, 0, kMb, 10000);
    series.Begin(400 * kMb, kMb);  // the next pass keeps what the first measured
    series.Add(TSpeedDirection::Write, kMb, kMb, 30000);
    // A chunk counts in the stretch of its first byte, even when it reaches past it.
    series.Add(TSpeedDirection::Read, 2 * kMb - 512, kMb, 100000);
    // Transfers outside the target or of nothing count nowhere.
    series.Add(TSpeedDirection::Read, 400 * kMb, kMb, 1000);
    series.Add(TSpeedDirection::Read, -1, kMb, 1000);
    series.Add(TSpeedDirection::Read, 10 * kMb, 0, 1000);
    // A transfer faster than the clock counts one microsecond, not none.
    series.Add(TSpeedDirection::Read, 398 * kMb, kMb, 0);

    const std::vector<TSpeedPoint> points = series.Points();
    ASSERT_EQ(2u, points.size());
    EXPECT_EQ(0, points[0].from);
    EXPECT_EQ(2 * kMb, points[0].to);
    EXPECT_DOUBLE_EQ(50.0, points[0].writeMBps);
    EXPECT_DOUBLE_EQ(10.0, points[0].readMBps);
    EXPECT_EQ(398 * kMb, points[1].from);
    EXPECT_EQ(400 * kMb, points[1].to);
    EXPECT_DOUBLE_EQ(1e6, points[1].readMBps);
    EXPECT_LT(points[1].writeMBps, 0);  // nothing written there
}

TEST(SpeedSeriesTest, AnotherTargetOrMapStartsTheSeriesAgain) {
    TSpeedSeries series;
    series.Begin(400 * kMb, kMb);
    series.Add(TSpeedDirection::Read, 0, kMb, 1000);
    series.Begin(800 * kMb, kMb);
    EXPECT_TRUE(series.Empty());
    series.Add(TSpeedDirection::Read, 0, kMb, 1000);
    series.Begin(800 * kMb, 8 * kMb);
    EXPECT_TRUE(series.Empty());
    series.Add(TSpeedDirection::Read, 0, kMb, 1000);
    series.Clear();
    EXPECT_TRUE(series.Empty());
    EXPECT_TRUE(series.Points().empty());
}

TEST(SpeedSeriesTest, FiguresNameTheSlowestAndFastestStretchAndAverageOverEveryByte) {
    TSpeedSeries series;
    series.Begin(10 * kMb, kMb);  // stretches of 1 MiB
    const uint64_t microsecondsPerMb[] = {25000, 25000, 25000, 200000, 25000,
                                          25000, 20000, 25000, 25000,  25000};
    for (int i = 0; i < 10; ++i)
        series.Add(TSpeedDirection::Write, i * kMb, kMb, microsecondsPerMb[i]);
    const std::optional<TSpeedFigures> write = series.Figures(TSpeedDirection::Write);
    ASSERT_TRUE(write);
    EXPECT_EQ(3 * kMb, write->slowestFrom);
    EXPECT_DOUBLE_EQ(5.0, write->slowestMBps);
    EXPECT_EQ(6 * kMb, write->fastestFrom);
    EXPECT_DOUBLE_EQ(50.0, write->fastestMBps);
    EXPECT_DOUBLE_EQ(10.0 / 0.42, write->averageMBps);  // 10 MiB in 420 ms
    EXPECT_FALSE(series.Figures(TSpeedDirection::Read));
    // The series as a report holds it gives the same figures.
    const std::optional<TSpeedFigures> again = FiguresOf(series.Points(), TSpeedDirection::Write);
    ASSERT_TRUE(again);
    EXPECT_EQ(write->slowestFrom, again->slowestFrom);
    EXPECT_NEAR(write->averageMBps, again->averageMBps, 1e-9);

    const std::vector<std::string> lines = SpeedSeriesLines(series.Points());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(
        "Writing by position: 23.81 MB/s average; slowest 5.00 MB/s at 3 MB; fastest "
        "50.00 MB/s at 6 MB.",
        lines[0]);
}

TEST(SpeedSeriesTest, PositionsBelowOneGigabyteInMegabytesAboveInGigabytes) {
    EXPECT_EQ("0 MB", PositionText(0));
    EXPECT_EQ("1023 MB", PositionText(1024 * kMb - 1));
    EXPECT_EQ("1.00 GB", PositionText(1024 * kMb));
    EXPECT_EQ("12.50 GB", PositionText(12800 * kMb));
}

}  // namespace
}  // namespace drovask
