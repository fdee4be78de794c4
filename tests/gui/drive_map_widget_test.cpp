/*
 * Compares single pixels of the rendered drive map with the colours its model should give. A test
 * sets up a TDriveMap, hands its snapshot to the widget and probes the resulting image at
 * coordinates worked out from the constants below, which hold only for the 200 x 200 widget of the
 * fixture. One test counts renders through real paint events instead, and the last checks the
 * colour conversion without a widget.
 */
#include "drivemap/drive_map_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <vector>

#include "drivemap/drive_map.h"

namespace drovask {
namespace {

// A 200 x 200 map with 10 x 10 cells and spacing 1: blocks 18 pixels wide and high,
// the grid starting 5 pixels in, one block every 19 pixels.
constexpr int kBlock = 18;
constexpr int kFirst = 5;
constexpr int kPitch = 19;

// Serves for rows too, since blocks are square and the margins equal: cell 9 starts at 5 + 9 * 19
// = 176 and ends at pixel 193.
int CellLeft(int column) {
    return kFirst + column * kPitch;
}

QColor Pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// GoogleTest builds a new fixture for each test, so neither map nor widget carries anything over.
class DriveMapWidgetTest : public ::testing::Test {
  protected:
    DriveMapWidgetTest() { widget.resize(200, 200); }

    const QImage& Render(const TDriveMap& model) {
        widget.SetSnapshot(SnapshotOf(model));
        return widget.Render();
    }

    QColor Background() const { return widget.palette().color(QPalette::Window); }

    TDriveMap map;
    TDriveMapWidget widget;
};

TEST_F(DriveMapWidgetTest, GridOfTenByTenOnTwoHundredPixels) {
    map.Blocks().Items(0).SetColor(clRed);
    map.Blocks().Items(99).SetColor(clGreen);
    const QImage& image = Render(map);
    ASSERT_EQ(image.size(), QSize(200, 200));

    // Pixel 14 lies inside the first row and column (5 to 22), clear of their own outlines, so
    // probes along it meet only the outlines they cross.
    const int middle = kFirst + 9;
    for (int cell = 0; cell < 10; ++cell) {
        const int left = CellLeft(cell);
        // The outline is the first and the last pixel of the block, in both directions.
        EXPECT_EQ(Pixel(image, left, middle), QColor(Qt::black)) << "column " << cell;
        EXPECT_EQ(Pixel(image, left + kBlock - 1, middle), QColor(Qt::black)) << "column " << cell;
        EXPECT_EQ(Pixel(image, middle, left), QColor(Qt::black)) << "row " << cell;
        EXPECT_EQ(Pixel(image, middle, left + kBlock - 1), QColor(Qt::black)) << "row " << cell;
        // The spacing after it shows the background.
        EXPECT_EQ(Pixel(image, left + kBlock, middle), Background()) << "column " << cell;
        EXPECT_EQ(Pixel(image, middle, left + kBlock), Background()) << "row " << cell;
    }
    EXPECT_EQ(Pixel(image, kFirst - 1, middle), Background());
    EXPECT_EQ(Pixel(image, middle, kFirst - 1), Background());
    // Block 0 red, block 1 untouched grey, block 99 (bottom right) green.
    EXPECT_EQ(Pixel(image, kFirst + 1, kFirst + 1), QColor(255, 0, 0));
    // Pixel 21, just inside the outline at 22: with the probe at 6 it shows that the border is one
    // pixel thick.
    EXPECT_EQ(Pixel(image, kFirst + kBlock - 2, kFirst + kBlock - 2), QColor(255, 0, 0));
    EXPECT_EQ(Pixel(image, CellLeft(1) + 9, middle), QColor(128, 128, 128));
    EXPECT_EQ(Pixel(image, CellLeft(9) + 9, CellLeft(9) + 9), QColor(0, 128, 0));
    EXPECT_EQ(Pixel(image, CellLeft(9) + kBlock, CellLeft(9) + 9), Background());
}

TEST_F(DriveMapWidgetTest, LastIncompleteBlockWidth) {
    struct Case {
        TLastBlockSize mode;
        int64_t lastUnits;  // of 8 units per block
        int width;
    };
    // Of 18 pixels, 2 of 8 units give 4.5, drawn as 4, and 6 of 8 give 13.5, drawn as 13; 1 of 8
    // would give 2 and is raised to 3.
    const Case cases[] = {
        {bsFull, 2, 18},         {bsHalf, 2, 9},  {bsProportional, 2, 4},
        {bsProportional, 1, 3},  // never narrower than twice the border and one pixel
        {bsProportional, 6, 13}, {bsHalf, 8, 18}, {bsProportional, 8, 18},  // complete
    };
    for (const Case& c : cases) {
        TDriveMap model;
        model.SetMinUnitPerBlock(4);
        // With 2 last units this is 794, so block 100 is partly filled; with 8 it is 800 and the
        // mode must make no difference.
        model.SetMax(99 * 8 + c.lastUnits);
        ASSERT_EQ(model.UnitsPerBlock(), 8);
        ASSERT_EQ(model.Blocks().Count(), 100u);
        model.SetLastBlockSize(c.mode);
        const QImage& image = Render(model);
        const int y = CellLeft(9) + 9;
        int width = 0;
        // Counts from the block's left edge to the first background pixel; the limit of 200 keeps
        // the probe inside the image.
        for (int x = CellLeft(9); x < 200 && Pixel(image, x, y) != Background(); ++x)
            ++width;
        EXPECT_EQ(width, c.width) << "mode " << c.mode << ", " << c.lastUnits << " units";
        // The outline closes on the block's own right edge.
        EXPECT_EQ(Pixel(image, CellLeft(9) + c.width - 1, y), QColor(Qt::black));
        // The block before it is whole.
        EXPECT_EQ(Pixel(image, CellLeft(8) + kBlock - 1, y), QColor(Qt::black));
    }
}

TEST_F(DriveMapWidgetTest, CellsWithoutBlockShowTheBackground) {
    map.SetMax(25);
    map.SetMinUnitPerBlock(10);
    ASSERT_EQ(map.Blocks().Count(), 3u);
    std::vector<TRange> ranges;
    std::vector<QRect> rects;
    // The callback holds references to the two local vectors, so the widget must not render again
    // once the test body has ended.
    widget.SetAfterBlockPaint(
        [&](TDriveMapWidget& sender, QPainter&, const QRect& rect, const TRange& range) {
            EXPECT_EQ(&sender, &widget);
            rects.push_back(rect);
            ranges.push_back(range);
        });
    const QImage& image = Render(map);
    EXPECT_EQ(Pixel(image, CellLeft(2) + 9, kFirst + 9), QColor(128, 128, 128));
    EXPECT_EQ(Pixel(image, CellLeft(3) + 9, kFirst + 9), Background());
    // The cell's left edge is probed as well as its middle, since an empty cell must not get an
    // outline either.
    EXPECT_EQ(Pixel(image, CellLeft(3), kFirst + 9), Background());
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].First, 0);
    EXPECT_EQ(ranges[0].Last, 9);
    EXPECT_EQ(ranges[2].First, 20);
    EXPECT_EQ(ranges[2].Last, 24);  // the last range ends at Max - 1
    EXPECT_EQ(rects[1], QRect(CellLeft(1), kFirst, kBlock, kBlock));
}

TEST_F(DriveMapWidgetTest, RepaintsOnlyOnARealChange) {
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.SetSnapshot(SnapshotOf(map));
    widget.repaint();
    // Showing the window may already have painted it, so the later counts are compared with this
    // one and not with zero.
    const int before = widget.RenderCount();

    widget.SetSnapshot(SnapshotOf(map));  // the same colours again
    widget.repaint();
    EXPECT_EQ(widget.RenderCount(), before) << "an unchanged map was drawn again";

    map.Blocks().Items(5).SetColor(clBlue);
    widget.SetSnapshot(SnapshotOf(map));
    widget.repaint();
    EXPECT_EQ(widget.RenderCount(), before + 1);
    // Grabbed after the count is checked, because grab() paints the widget itself.
    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(shown.pixelColor(CellLeft(5) + 9, kFirst + 9), QColor(0, 0, 255));
}

TEST(DriveMapColorTest, ModelColoursAndSystemColours) {
    const QPalette palette;
    EXPECT_EQ(ToQColor(clPurple, palette), QColor(128, 0, 128));
    EXPECT_EQ(ToQColor(clYellow, palette), QColor(255, 255, 0));
    // A system colour has no fixed value: it follows the palette passed in.
    EXPECT_EQ(ToQColor(clBtnFace, palette), palette.color(QPalette::Window));
}

}  // namespace
}  // namespace drovask
