// The rescue map and its file in GNU ddrescue's mapfile format.
#include "images/map_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "images/rescue_map.h"
#include "tests/support/temp_dir.h"

namespace drovask {
namespace {

using S = TAreaStatus;

TEST(RescueMapTest, SettingAreasSplitsAndMergesThem) {
    // A new map is one NonTried area over its whole size; what no Set covers stays so, as 8192 to
    // 9000 does below. Areas run from their begin up to, but not including, their end.
    TRescueMap map(10000);
    map.Set(0, 4096, S::Finished);
    map.Set(4096, 5120, S::NonTrimmed);
    map.Set(5120, 8192, S::Finished);
    // Splits the NonTrimmed area: 4096 to 4608 keeps its status and 4608 to 5120 turns Bad. The
    // next call then covers the rest, so nothing NonTrimmed is left.
    map.Set(4608, 5120, S::Bad);
    map.Set(4096, 4608, S::Finished);  // merges with the finished area before it
    map.Set(9000, 20000, S::Bad);      // cut at the end
    EXPECT_EQ(map.Areas(), (std::vector<TArea>{{0, 4608, S::Finished},
                                               {4608, 5120, S::Bad},
                                               {5120, 8192, S::Finished},
                                               {8192, 9000, S::NonTried},
                                               {9000, 10000, S::Bad}}));
    // 5120 - 4608 = 512 and 10000 - 9000 = 1000. The part of the last Set beyond 10000 does not
    // count.
    EXPECT_EQ(map.Total(S::Bad), 1512);
    EXPECT_EQ(map.StatusAt(4607), S::Finished);
    EXPECT_EQ(map.StatusAt(4608), S::Bad);
    // The areas at both ends are cut to the range asked for, and the map itself is unchanged.
    EXPECT_EQ(map.AreasWithin(4000, 5000),
              (std::vector<TArea>{{4000, 4608, S::Finished}, {4608, 5000, S::Bad}}));
    map.Set(0, 10000, S::Finished);
    EXPECT_EQ(map.Areas(), (std::vector<TArea>{{0, 10000, S::Finished}}));
    EXPECT_TRUE(map.PassesDone());
}

TEST(MapFileTest, WhatIsWrittenReadsBackTheSame) {
    TRescueMap map(0x1000000);
    map.Set(0x300000, 0x301000, S::Bad);
    map.Set(0x301000, 0x400000, S::NonScraped);
    map.Set(0x800000, 0x1000000, S::Finished);
    map.position = 0x301000;
    map.phase = TRescuePhase::Scraping;
    map.pass = 1;
    const std::string text = FormatMapFile(map, "2027-01-01 00:00:00");
    // The status line holds the position, the sign of the phase, here a slash for Scraping, and
    // the pass.
    EXPECT_NE(text.find("\n0x00301000     /               1\n"), std::string::npos) << text;
    // An area line gives the start and the size, not the end: 0x301000 - 0x300000 = 0x1000.
    EXPECT_NE(text.find("\n0x00300000  0x00001000  -\n"), std::string::npos) << text;
    const TMapFileRead read = ParseMapFile(text);
    ASSERT_TRUE(read.map) << read.error;
    EXPECT_EQ(read.map->Areas(), map.Areas());
    EXPECT_EQ(read.map->position, map.position);
    EXPECT_EQ(read.map->phase, map.phase);
}

// A map file as GNU ddrescue writes it, older forms and decimal numbers included.
TEST(MapFileTest, ReadsTheFormsDdrescueWrites) {
    const TMapFileRead read = ParseMapFile(
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue -d /dev/sdb card.img card.map\n"
        "# current_pos  current_status\n"
        "0x00010000     *\n"
        "#      pos        size  status\n"
        "0x00000000  0x00010000  +\n"
        "65536  512  -   # a comment after the line\n"
        "0x00010200  0x0000FE00  ?\n");
    ASSERT_TRUE(read.map) << read.error;
    // The size is the end of the last area: 0x10200 + 0xFE00 = 0x20000. The decimal line fits
    // between its hex neighbours, as 65536 is 0x10000 and 512 is 0x200.
    EXPECT_EQ(read.map->Size(), 0x20000);
    EXPECT_EQ(read.map->phase, TRescuePhase::Trimming);
    // The status line above has no pass field, and the pass then reads as 1.
    EXPECT_EQ(read.map->pass, 1);
    EXPECT_EQ(read.map->Areas(), (std::vector<TArea>{{0, 0x10000, S::Finished},
                                                     {0x10000, 0x10200, S::Bad},
                                                     {0x10200, 0x20000, S::NonTried}}));
}

TEST(MapFileTest, ATextThatIsNoMapIsRefusedWithItsLine) {
    // Lines are counted from 1. In the last case the first area may end exactly at the largest
    // 64-bit offset; one byte more would overflow and is refused.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no status line"},
        {"0x0 +\n", "no area lines"},
        {"0x0 x 1\n0x0 0x200 +\n", "line 1: not the status line"},
        {"0x0 + 1\n0x200 0x200 +\n", "line 2: the first area does not start at 0"},
        {"0x0 + 1\n0x0 0x200 +\n0x400 0x200 +\n", "line 3: the area does not follow"},
        {"0x0 + 1\n0x0 0x200 +\n0x100 0x200 +\n", "line 3: the area does not follow"},
        {"0x0 + 1\n0x0 0x0 +\n", "line 2: an area of no size"},
        {"0x0 + 1\n0x0 0x200 k\n", "line 2: not an area line"},
        {"0x0 + 1\n0x0 0x2g0 +\n", "line 2: not an area line"},
        {"0x0 + 1\n0x0 0x7FFFFFFFFFFFFFFF +\n0x7FFFFFFFFFFFFFFF 1 +\n",
         "line 3: the area reaches past the largest offset"},
    };
    for (const auto& c : cases) {
        const TMapFileRead read = ParseMapFile(c.text);
        EXPECT_FALSE(read.map) << c.text;
        // Compares just the start of the error, so the parser may add details after it.
        EXPECT_EQ(read.error.rfind(c.error, 0), 0u) << c.text << " gave: " << read.error;
    }
}

TEST(MapFileTest, SavingReplacesTheFileWholeAndLeavesNothingBeside) {
    testing::TempDir dir;
    const std::string path = dir.File("card.map");
    TRescueMap map(4096);
    ASSERT_EQ(SaveMapFile(path, map, "2027-01-01 00:00:00"), 0);
    map.Set(0, 4096, S::Finished);
    // The second save meets an existing file and must replace it; the finished total of 4096 read
    // back below comes from this save.
    ASSERT_EQ(SaveMapFile(path, map, "2027-01-01 00:00:00"), 0);
    const TMapFileLoad load = LoadMapFile(path);
    ASSERT_TRUE(load.map);
    EXPECT_EQ(load.map->Total(S::Finished), 4096);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    EXPECT_EQ(LoadMapFile(dir.File("missing.map")).error, ENOENT);
    // A missing folder is not created: the save gives back the errno, as the load does for a
    // missing file.
    EXPECT_EQ(SaveMapFile(dir.File("no/such/folder.map"), map, ""), ENOENT);
}

}  // namespace
}  // namespace drovask
