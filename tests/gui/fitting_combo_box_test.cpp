/*
 * Checks that the drop-down width is the list's own width or, if larger, its widest entry plus 5
 * pixels.
 */
#include "app/fitting_combo_box.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace drovask {
namespace {

TEST(FitDropDownWidth, OpensWideEnoughForTheLongestEntryButNeverNarrower) {
    TFittingComboBox list;
    list.resize(120, 24);
    list.addItems({"/dev/sdb", "/dev/sdc"});
    EXPECT_EQ(FitDropDownWidth(list), 120) << "short entries keep the list's own width";

    const QString longEntry =
        "/dev/sdd - \"SanDisk Cruzer Blade with a long name\" [USB; 30,532.00 MB]";
    list.addItem(longEntry);
    const int widest = QFontMetrics(list.font()).horizontalAdvance(longEntry);
    // Text width depends on the font: were the entry to fit in 120 pixels, the next check would
    // not test widening.
    ASSERT_GT(widest + 5, 120);
    EXPECT_EQ(FitDropDownWidth(list), widest + 5);
}

}  // namespace
}  // namespace drovask
