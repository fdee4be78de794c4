/*
 * Pins the wording of the action switch's help and of the refusal for temporary files. The first
 * test compares the help as a whole, then checks its lines one by one and looks up every row of
 * the action table, so a row that the help lacks fails.
 */
#include "cli/action_help.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace drovask {
namespace {

// The help names every action of the table by its number, wrapped in the help's column.
TEST(ActionHelp, TheActionSwitchListsEveryRowInTheHelpsColumns) {
    const std::string help = ActionSwitchHelp();
    EXPECT_EQ(help,
              "  /ACTION=n     0 read stability test (the default), 1 write and read test,\n"
              "                2 low level initialization (/ACCESS=2 only): list the partition\n"
              "                table, or replace it with /NEWPART, 3 save image, 4 load image,\n"
              "                5 full erase, 6 capacity check, 7 speed check: sequential and\n"
              "                random speeds and the card classes they meet\n");
    std::istringstream lines(help);
    // isdigit is defined for unsigned char values and EOF only, hence the cast of the last
    // character.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line;
        // A number stays with the action it names.
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(line.back()))) << line;
    }
    // A name has to stand unbroken on one line: a wrap inside it would put a line feed where find
    // expects a space.
    for (const TActionRow& row : kActions)
        EXPECT_NE(help.find(SentenceName(row)), std::string::npos) << row.caption;
}

TEST(ActionHelp, TheTemporaryFileRefusalNamesWhatRunsThere) {
    EXPECT_EQ(TempFileRefusal(),
              "With /ACCESS=0 only the write and read test (/ACTION=1), the capacity check's "
              "full test (/ACTION=6 /PATTERN=1) and the speed check (/ACTION=7) can run; the "
              "other actions need /ACCESS=1 or /ACCESS=2.");
    EXPECT_EQ(SentenceName(RowOf(TAction::PartEdit)), "low level initialization");
    EXPECT_TRUE(OnlyOnWholeDisk(RowOf(TAction::PartEdit)));
    EXPECT_FALSE(OnlyOnWholeDisk(RowOf(TAction::Capacity)));
}

}  // namespace
}  // namespace drovask
