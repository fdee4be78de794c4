/*
 * Tests the map that spreads a range of units over a grid of coloured blocks. The geometry tests
 * check how range, grid size and minimum unit give the units per block and the block count, partly
 * against a second, slower calculation. Further tests look up blocks by position, recolour them
 * and count the change notifications, since each one stands for a repaint. The last tests use the
 * block list by itself, without a map. Changing the geometry rebuilds the blocks, so colours set
 * earlier are lost, while changing a default colour keeps them.
 */
#include "drivemap/drive_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace drovask {
namespace {

// A fresh map has a 10 by 10 grid, the range 0 to 1000 and a minimum unit of 1, hence 100 blocks
// of 10 units. The positions used in the tests rely on these defaults.
class DriveMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Attached after the map is constructed, so the count starts at zero and covers only what
        // a test does.
        m_map.OnChange = [this](const TDriveMap&) { ++m_changes; };
    }

    TDriveMap m_map;
    int m_changes = 0;
};

// The first five fields are input, the last two the expected result.
struct TGeometryCase {
    uint16_t horizontal;
    uint16_t vertical;
    int64_t minUnit;
    int64_t min;
    int64_t max;
    int64_t unitsPerBlock;
    std::size_t blocks;
};

TEST(DriveMapGeometry, RangeAndGridGiveUnitsPerBlockAndBlockCount) {
    // For 1048576 units on 15 by 14 = 210 cells: 1048576 div 210 is 4993, raised to a multiple of
    // 512 gives 5120, and 204.8 blocks round up to 205. With 107520 units 512 per block fits
    // exactly; one unit more no longer fits, so the step goes to 1024 and the count falls to 106.
    // The 2^41 row gives a block size beyond 32 bits.
    const TGeometryCase cases[] = {
        {10, 10, 1, 0, 1000, 10, 100},
        {15, 14, 1, 0, 1000, 5, 200},
        {15, 14, 512, 0, 1000, 512, 2},
        {15, 14, 512, 0, 1048576, 5120, 205},
        {15, 14, 512, 0, 107520, 512, 210},
        {15, 14, 512, 0, 107521, 1024, 106},
        {15, 14, 512, 0, 100, 512, 1},
        {15, 14, 512, 0, 0x20000000, 2556928, 210},
        {15, 14, 4096, 0, int64_t{1} << 41, 10471542784, 210},
        {10, 10, 1, 1000, 2000, 10, 100},
        {10, 10, 1, -500, 500, 10, 100},
        {1, 1, 1, 0, 1, 1, 1},
    };
    for (const auto& c : cases) {
        TDriveMap map;
        map.SetMaxHorizontal(c.horizontal);
        map.SetMaxVertical(c.vertical);
        map.SetMinUnitPerBlock(c.minUnit);
        // The maximum goes first because a minimum at or above the current maximum is ignored. For
        // the range 1000 to 2000, setting the minimum first would meet the default maximum of 1000
        // and be dropped.
        map.SetMax(c.max);
        map.SetMin(c.min);
        const std::string where = std::to_string(c.min) + ".." + std::to_string(c.max);
        // Proves that neither write was ignored; otherwise the results below would belong to
        // another range.
        ASSERT_EQ(map.Min(), c.min) << where;
        ASSERT_EQ(map.Max(), c.max) << where;
        EXPECT_EQ(map.UnitsPerBlock(), c.unitsPerBlock) << where;
        EXPECT_EQ(map.Blocks().Count(), c.blocks) << where;
    }
}

// The rule as it is stated step by step: N div C, raised to a multiple of the minimum,
// the minimum when zero, then grown while the grid is too small.
int64_t StepwiseUnitsPerBlock(int64_t units, int64_t cells, int64_t minUnit) {
    int64_t perBlock = units / cells;
    if (perBlock % minUnit != 0) {
        perBlock += minUnit - perBlock % minUnit;
    }
    // Zero is a multiple of anything, so the step above leaves it alone. This happens when there
    // are fewer units than cells, such as 99 units on 210 cells.
    if (perBlock == 0) {
        perBlock = minUnit;
    }
    // The division dropped its remainder, so the grid can still be short by less than one unit per
    // cell. One pass therefore suffices.
    while (units > cells * perBlock) {
        perBlock += minUnit;
    }
    return perBlock;
}

TEST(DriveMapGeometry, UnitsPerBlockFollowsTheStepwiseRuleAndKeepsTheInvariants) {
    // Many sizes sit just below, on and just above a full grid, where rounding changes the result:
    // 100 and 210 cells at one unit, and 107520 = 210 * 512.
    const int64_t sizes[] = {1,
                             2,
                             99,
                             100,
                             101,
                             209,
                             210,
                             211,
                             1000,
                             4095,
                             4096,
                             4097,
                             107519,
                             107520,
                             107521,
                             1048575,
                             1048576,
                             123456789,
                             int64_t{8} << 30,
                             (int64_t{8} << 30) + 1};
    const int64_t minUnits[] = {1, 3, 512, 2048, 4096};
    const uint16_t grids[][2] = {{10, 10}, {15, 14}, {1, 1}, {7, 3}};
    for (const auto& grid : grids) {
        for (const int64_t minUnit : minUnits) {
            for (const int64_t size : sizes) {
                TDriveMap map;
                map.SetMaxHorizontal(grid[0]);
                map.SetMaxVertical(grid[1]);
                map.SetMinUnitPerBlock(minUnit);
                map.SetMax(size);
                // Widened before multiplying, so that the product has the type the calculation
                // takes.
                const int64_t cells = int64_t{grid[0]} * grid[1];
                const std::string where = std::to_string(size) + " / " + std::to_string(minUnit) +
                                          " / " + std::to_string(cells);
                const int64_t perBlock = map.UnitsPerBlock();
                EXPECT_EQ(perBlock, StepwiseUnitsPerBlock(size, cells, minUnit)) << where;
                EXPECT_EQ(perBlock % minUnit, 0) << where;
                const auto blocks = static_cast<int64_t>(map.Blocks().Count());
                // Division rounded up: an incomplete last block counts as a block.
                EXPECT_EQ(blocks, (size + perBlock - 1) / perBlock) << where;
                EXPECT_LE(blocks, cells) << where;
            }
        }
    }
}

// A position tells how far the work has come, so it belongs to the block it ends in: 1 to 10 are
// the first block and 11 starts the second. Position 0 ends in no block and gives the spare one.
// Addresses are compared to prove that it is the same object, not an equal copy.
TEST_F(DriveMapTest, BlockAtIsAnEndPosition) {
    ASSERT_EQ(m_map.UnitsPerBlock(), 10);
    EXPECT_EQ(&m_map.BlockAt(0), &m_map.SpareBlock());
    EXPECT_EQ(&m_map.BlockAt(1), &m_map.Blocks().Items(0));
    EXPECT_EQ(&m_map.BlockAt(10), &m_map.Blocks().Items(0));
    EXPECT_EQ(&m_map.BlockAt(11), &m_map.Blocks().Items(1));
    EXPECT_EQ(&m_map.BlockAt(1000), &m_map.Blocks().Items(99));
    // This index counts from one, while Items counts from zero.
    EXPECT_EQ(m_map.BlockIndexOf(10), 1);
}

TEST_F(DriveMapTest, BlockAtMaxIsTheIncompleteLastBlock) {
    m_map.SetMaxHorizontal(15);
    m_map.SetMaxVertical(14);
    m_map.SetMinUnitPerBlock(512);
    m_map.SetMax(1048576);
    ASSERT_EQ(m_map.Blocks().Count(), 205u);
    // 204 full blocks cover 1,044,480 units, which leaves 4096 for the last one instead of 5120.
    // The maximum must still land in it, and the exact end of block 204 must not.
    EXPECT_EQ(&m_map.BlockAt(1048576), &m_map.Blocks().Items(204));
    EXPECT_EQ(&m_map.BlockAt(204 * 5120 + 1), &m_map.Blocks().Items(204));
    EXPECT_EQ(&m_map.BlockAt(204 * 5120), &m_map.Blocks().Items(203));
}

TEST_F(DriveMapTest, BlockAtWithAnOffsetRange) {
    // Raised first, since a minimum of 1000 would be ignored while the maximum is still 1000.
    m_map.SetMax(2000);
    m_map.SetMin(1000);
    // Positions are measured from the minimum: the minimum itself gives the spare block, and 1010
    // is the tenth unit.
    EXPECT_EQ(&m_map.BlockAt(1000), &m_map.SpareBlock());
    EXPECT_EQ(&m_map.BlockAt(1010), &m_map.Blocks().Items(0));
    EXPECT_EQ(&m_map.BlockAt(2000), &m_map.Blocks().Items(99));
    EXPECT_THROW(m_map.BlockAt(999), std::out_of_range);
}

// The message must carry the position asked for. The largest int64_t shows that the range check
// itself does not overflow.
TEST_F(DriveMapTest, BlockAtOutsideTheRangeFailsAndChangesNothing) {
    const struct {
        int64_t position;
        const char* message;
    } cases[] = {
        {1001, "Item index out of bounds (1001)"},
        {-1, "Item index out of bounds (-1)"},
        {std::numeric_limits<int64_t>::max(), "Item index out of bounds (9223372036854775807)"},
    };
    for (const auto& c : cases) {
        try {
            m_map.BlockAt(c.position);
            // Without this, a call that does not throw would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.position;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_EQ(m_changes, 0);
    EXPECT_EQ(m_map.Blocks().Count(), 100u);
}

// The spare block lets callers colour position 0 without a special case: no notification comes,
// and BlockColors leaves it out.
TEST_F(DriveMapTest, ColouringTheSpareBlockIsInvisible) {
    m_map.BlockAt(0).SetColor(PhysicalError);
    EXPECT_EQ(m_changes, 0);
    for (const TColor color : m_map.BlockColors()) {
        EXPECT_EQ(color, Untouched);
    }
}

TEST_F(DriveMapTest, ARealColourChangeNotifiesOnce) {
    // Position 15 is the second block, index 1. The reference is good only until the blocks are
    // rebuilt.
    TBlock& block = m_map.BlockAt(15);
    block.SetColor(Read);
    block.SetColor(Read);
    EXPECT_EQ(m_changes, 1);
    EXPECT_FALSE(block.IsDefault);
    block.SetColor(Verified);
    EXPECT_EQ(m_changes, 2);
    block.SetBorderColor(clRed);
    // Repeating a colour does not notify, for fill and border alike, so five writes give three
    // changes.
    block.SetBorderColor(clRed);
    EXPECT_EQ(m_changes, 3);

    const auto colors = m_map.BlockColors();
    ASSERT_EQ(colors.size(), 100u);
    EXPECT_EQ(colors[0], Untouched);
    EXPECT_EQ(colors[1], Verified);
    EXPECT_EQ(m_map.BlockBorderColors()[1], clRed);
    EXPECT_EQ(m_map.BlockBorderColors()[0], clBlack);
}

// Setting the fill of the first block takes it out of the defaults altogether: its border stays
// black too when the default border turns blue.
TEST_F(DriveMapTest, DefaultBlockColorRecoloursOnlyDefaultBlocks) {
    m_map.BlockAt(10).SetColor(Written);
    m_changes = 0;

    m_map.SetDefaultBlockColor(clYellow);

    // 99 blocks change colour, but the map reports it once.
    EXPECT_EQ(m_changes, 1);
    const auto colors = m_map.BlockColors();
    EXPECT_EQ(colors[0], Written);
    EXPECT_FALSE(m_map.Blocks().Items(0).IsDefault);
    for (std::size_t i = 1; i < colors.size(); ++i) {
        EXPECT_EQ(colors[i], clYellow) << i;
        EXPECT_TRUE(m_map.Blocks().Items(i).IsDefault) << i;
    }

    m_map.SetDefaultBorderColor(clBlue);
    EXPECT_EQ(m_changes, 2);
    EXPECT_EQ(m_map.BlockBorderColors()[0], clBlack);
    EXPECT_EQ(m_map.BlockBorderColors()[1], clBlue);

    // Reset returns to the defaults now in force, yellow and blue, not to those the map started
    // with.
    m_map.ResetBlocks();
    EXPECT_EQ(m_map.BlockColors()[0], clYellow);
    EXPECT_EQ(m_map.BlockBorderColors()[0], clBlue);
}

TEST_F(DriveMapTest, ResetBlocksRestoresDefaultsKeepsTheGeometryAndRepaints) {
    m_map.BlockAt(500).SetColor(LogicalError);
    // Colouring the spare block is silent, but the reset has to clear it as well, as checked
    // below.
    m_map.BlockAt(0).SetColor(Read);
    m_changes = 0;

    m_map.ResetBlocks();

    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_map.UnitsPerBlock(), 10);
    EXPECT_EQ(m_map.Blocks().Count(), 100u);
    for (std::size_t i = 0; i < m_map.Blocks().Count(); ++i) {
        EXPECT_EQ(m_map.Blocks().Items(i).Color(), Untouched);
        EXPECT_TRUE(m_map.Blocks().Items(i).IsDefault);
    }
    EXPECT_EQ(m_map.SpareBlock().Color(), Untouched);
    EXPECT_TRUE(m_map.SpareBlock().IsDefault);
    // The rebuilt blocks still report to the map.
    m_map.BlockAt(1000).SetColor(Read);
    // One for the reset and one for the colour. A rebuilt block not connected to the map would
    // leave this at 1.
    EXPECT_EQ(m_changes, 2);
}

// One property with a write of its current value and a write of another. The flag rebuilds says
// whether the new value changes the geometry and so discards the blocks.
struct TWriteCase {
    const char* name;
    std::function<void(TDriveMap&)> writeSame;
    std::function<void(TDriveMap&)> writeNew;
    bool rebuilds;
};

TEST_F(DriveMapTest, WritingTheSameValueDoesNothingAndANewOneRepaintsOnce) {
    // The writeSame values must equal the defaults of a fresh map; if a default changes, its row
    // has to follow.
    const TWriteCase cases[] = {
        {"MaxHorizontal", [](TDriveMap& m) { m.SetMaxHorizontal(10); },
         [](TDriveMap& m) { m.SetMaxHorizontal(15); }, true},
        {"MaxVertical", [](TDriveMap& m) { m.SetMaxVertical(10); },
         [](TDriveMap& m) { m.SetMaxVertical(14); }, true},
        {"Min", [](TDriveMap& m) { m.SetMin(0); }, [](TDriveMap& m) { m.SetMin(10); }, true},
        {"Max", [](TDriveMap& m) { m.SetMax(1000); }, [](TDriveMap& m) { m.SetMax(2000); }, true},
        {"MinUnitPerBlock", [](TDriveMap& m) { m.SetMinUnitPerBlock(1); },
         [](TDriveMap& m) { m.SetMinUnitPerBlock(2); }, true},
        {"LastBlockSize", [](TDriveMap& m) { m.SetLastBlockSize(bsFull); },
         [](TDriveMap& m) { m.SetLastBlockSize(bsHalf); }, false},
        {"Color", [](TDriveMap& m) { m.SetColor(clBtnFace); },
         [](TDriveMap& m) { m.SetColor(clBlack); }, false},
        {"DefaultBlockColor", [](TDriveMap& m) { m.SetDefaultBlockColor(clGray); },
         [](TDriveMap& m) { m.SetDefaultBlockColor(clBlue); }, false},
        {"DefaultBorderColor", [](TDriveMap& m) { m.SetDefaultBorderColor(clBlack); },
         [](TDriveMap& m) { m.SetDefaultBorderColor(clRed); }, false},
    };
    for (const auto& c : cases) {
        // A new map for each row, so that one property's new value cannot affect the next row.
        TDriveMap map;
        int changes = 0;
        map.OnChange = [&changes](const TDriveMap&) { ++changes; };
        // Marks the first block. Whether the mark survives shows if the blocks were rebuilt. The
        // counter is cleared afterwards because marking notifies too.
        map.BlockAt(1).SetColor(Read);
        changes = 0;

        c.writeSame(map);
        EXPECT_EQ(changes, 0) << c.name;
        EXPECT_EQ(map.Blocks().Items(0).Color(), Read) << c.name;

        c.writeNew(map);
        EXPECT_EQ(changes, 1) << c.name;
        // A recalculation rebuilds the blocks, so the colour of the old range is gone.
        EXPECT_EQ(map.Blocks().Items(0).Color() == Read, !c.rebuilds) << c.name;
    }
}

// A bad value is dropped without an error: the old value stays, nothing is repainted, and the
// coloured block shows that nothing was rebuilt.
TEST_F(DriveMapTest, InvalidWritesAreIgnored) {
    m_map.BlockAt(1).SetColor(Read);
    m_changes = 0;

    // Equal to the maximum, which would leave an empty range; the minimum must be strictly below
    // it. SetMax(0) tests the same edge from the other side.
    m_map.SetMin(1000);
    m_map.SetMin(2000);
    m_map.SetMax(0);
    m_map.SetMax(-5);
    // Below the maximum, but the distance between the two would not fit into int64_t, so it is
    // refused as well.
    m_map.SetMin(std::numeric_limits<int64_t>::min());
    m_map.SetMinUnitPerBlock(0);
    m_map.SetMinUnitPerBlock(-512);
    m_map.SetMaxHorizontal(0);
    m_map.SetMaxVertical(0);

    EXPECT_EQ(m_changes, 0);
    EXPECT_EQ(m_map.Min(), 0);
    EXPECT_EQ(m_map.Max(), 1000);
    EXPECT_EQ(m_map.MinUnitPerBlock(), 1);
    EXPECT_EQ(m_map.MaxHorizontal(), 10);
    EXPECT_EQ(m_map.MaxVertical(), 10);
    EXPECT_EQ(m_map.UnitsPerBlock(), 10);
    EXPECT_EQ(m_map.Blocks().Items(0).Color(), Read);
}

// A new block gets its colours before anyone is told, so building a map does not repaint block by
// block.
TEST(DriveMapBlocks, AddGivesColoursWithoutNotifyingAndMarksDefault) {
    TBlocks blocks;
    int changes = 0;
    blocks.OnChange = [&changes](TBlocks&) { ++changes; };
    TBlock& block = blocks.Add(clBlue, clRed);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(block.IsDefault);
    EXPECT_EQ(block.Color(), clBlue);
    EXPECT_EQ(block.BorderColor(), clRed);

    // While Updating is set, changes take effect silently. They are dropped, not saved up: after
    // green and yellow the count is 1, not 2.
    blocks.Updating = true;
    block.SetColor(clGreen);
    EXPECT_EQ(changes, 0);
    blocks.Updating = false;
    block.SetColor(clYellow);
    EXPECT_EQ(changes, 1);
}

// DeleteFrom(3) keeps indexes 0 to 2. A start beyond the end is accepted and removes nothing,
// whereas Items throws for an index equal to the count.
TEST(DriveMapBlocks, DeleteFromShortensAndItemsChecksBounds) {
    TBlocks blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.Add(clGray, clBlack);
    }
    blocks.DeleteFrom(3);
    EXPECT_EQ(blocks.Count(), 3u);
    blocks.DeleteFrom(7);
    EXPECT_EQ(blocks.Count(), 3u);
    EXPECT_THROW(blocks.Items(3), std::out_of_range);
    blocks.Clear();
    EXPECT_EQ(blocks.Count(), 0u);
    EXPECT_THROW(blocks.Items(0), std::out_of_range);
}

TEST(DriveMapBlocks, SetDefaultColorsSkipsOwnColoursAndDoesNotNotify) {
    TBlocks blocks;
    int changes = 0;
    blocks.OnChange = [&changes](TBlocks&) { ++changes; };
    blocks.Add(clGray, clBlack);
    blocks.Add(clGray, clBlack).SetColor(clRed);
    // SetColor on the second block has just notified, so the count starts again here.
    changes = 0;

    blocks.SetDefaultColors(clGreen, clBlue);

    EXPECT_EQ(changes, 0);
    // The flag must be released afterwards, or later colour changes would never reach the
    // listener.
    EXPECT_FALSE(blocks.Updating);
    EXPECT_EQ(blocks.Items(0).Color(), clGreen);
    EXPECT_EQ(blocks.Items(0).BorderColor(), clBlue);
    EXPECT_TRUE(blocks.Items(0).IsDefault);
    EXPECT_EQ(blocks.Items(1).Color(), clRed);
    EXPECT_EQ(blocks.Items(1).BorderColor(), clBlack);
}

}  // namespace
}  // namespace drovask
