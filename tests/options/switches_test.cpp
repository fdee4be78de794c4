/*
 * Checks command-line switch handling at two levels: parsing a ready argument list, and splitting
 * one raw line into such a list. The lookup tables build a TSwitches per row and query it by
 * switch name and a number that counts matches from 1. The typed getters are then tested for when
 * they fall back to the caller's default, and the last test chains the splitter into the parser so
 * that quoting, letter case and repeats are tested together.
 */
#include "options/switches.h"

#include <gtest/gtest.h>

namespace drovask {
namespace {

using TArgs = std::vector<std::string>;

struct TFindCase {
    TArgs arguments;
    const char* name;
    // Counts only arguments that match the name, not positions. In {"/ACCESS=1", "/ACCESSX=5",
    // "/ACCESS"} match 2 is the third argument, because "/ACCESSX" is a different switch. Zero and
    // negative numbers match nothing.
    int n;
    // No value means the switch was not found; an empty string means it was found without a value,
    // as in "/SURE" or "/FILE=".
    std::optional<std::string> expected;
};

TEST(SwitchesTest, FindSwitchMatchesNameThenSeparatorOrEnd) {
    const std::optional<std::string> none;
    const TFindCase cases[] = {
        {{"/access:1"}, "/ACCESS", 1, "1"},
        {{"/ACCESS=1"}, "/ACCESS", 1, "1"},
        {{"/Access=1"}, "/ACCESS", 1, "1"},
        {{"/ACCESS", "1"}, "/ACCESS", 1, ""},
        {{"/ACCESSX=1"}, "/ACCESS", 1, none},
        {{"/ACCES=1"}, "/ACCESS", 1, none},
        {{"ACCESS=1"}, "/ACCESS", 1, none},
        {{"/ACCESS 1"}, "/ACCESS", 1, none},
        {{"  /ACCESS=1 \t"}, "/ACCESS", 1, "1"},
        {{"\x01/SURE\r\n"}, "/SURE", 1, ""},
        {{"/FILE=C:\\My Images\\a.img"}, "/FILE", 1, "C:\\My Images\\a.img"},
        {{"/FILE:=x"}, "/FILE", 1, "=x"},
        {{"/FILE="}, "/FILE", 1, ""},
        {{"/LANG=Deutsch"}, "/lang", 1, "Deutsch"},
        {{"/ACCESS=1", "/ACCESS=2"}, "/ACCESS", 1, "1"},
        {{"/ACCESS=1", "/ACCESS=2"}, "/ACCESS", 2, "2"},
        {{"/ACCESS=1", "/ACCESSX=5", "/ACCESS"}, "/ACCESS", 2, ""},
        {{"/ACCESS=1", "/ACCESS=2"}, "/ACCESS", 3, none},
        {{"/ACCESS=1"}, "/ACCESS", 0, none},
        {{"/ACCESS=1"}, "/ACCESS", -1, none},
        {{"/ACCESS=1"}, "", 1, none},
        {{"/ACCESS=1"}, "   ", 1, none},
        {{}, "/ACCESS", 1, none},
    };
    for (const auto& c : cases) {
        const TSwitches switches(c.arguments);
        EXPECT_EQ(switches.FindSwitch(c.name, c.n), c.expected)
            << c.name << " #" << c.n << " in " << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

TEST(SwitchesTest, SwitchIntTakesOnlyIntegers) {
    // No row holds the number 99, so a result of 99 proves that the default was returned.
    // 2147483647 is the largest accepted value, and one more gives the default instead of
    // wrapping.
    const struct {
        const char* argument;
        int expected;
    } cases[] = {
        {"/N=1", 1},
        {"/N:42", 42},
        {"/N=-3", -3},
        {"/N=+7", 7},
        {"/N=$1F", 31},
        {"/N=0x10", 16},
        {"/N=2147483647", 2147483647},
        {"/N", 99},
        {"/N=", 99},
        {"/N=abc", 99},
        {"/N=1x", 99},
        {"/N=1.5", 99},
        {"/N=$", 99},
        {"/N=-", 99},
        {"/N=2147483648", 99},
        {"/N=99999999999999999999", 99},
        {"/N=--1", 99},
        {"/N=$-1", 99},
        {"/X=1", 99},
    };
    for (const auto& c : cases) {
        const TSwitches switches({c.argument});
        EXPECT_EQ(switches.SwitchInt("/N", 1, 99), c.expected) << c.argument;
    }
}

TEST(SwitchesTest, SwitchTextAndSwitchPresent) {
    const TSwitches switches({"/FILE=Backup.IMG", "/SURE", "/DELAYED=", "/START=e"});
    EXPECT_EQ(switches.SwitchText("/FILE", 1, "none"), "Backup.IMG");
    // A switch that is present with nothing after its separator yields the empty text and not the
    // default, unlike SwitchInt, which returns the default for "/N=".
    EXPECT_EQ(switches.SwitchText("/DELAYED", 1, "55"), "");
    EXPECT_EQ(switches.SwitchText("/LANG", 1, "none"), "none");
    EXPECT_EQ(switches.SwitchText("/FILE", 2, "none"), "none");
    EXPECT_TRUE(switches.SwitchPresent("/SURE", 1));
    EXPECT_TRUE(switches.SwitchPresent("/START"));
    EXPECT_TRUE(switches.SwitchPresent("/DELAYED"));
    EXPECT_FALSE(switches.SwitchPresent("/QUIT"));
    EXPECT_FALSE(switches.SwitchPresent("/SURE", 2));
    EXPECT_FALSE(switches.SwitchPresent("/SURE", 0));
}

TEST(SwitchesTest, SplitCommandLineHonoursAndRemovesQuotes) {
    // Quotes can open anywhere in an argument and only stop blanks from splitting it. An empty
    // pair still makes an argument at the start of a word, but adds nothing inside one.
    const struct {
        const char* line;
        TArgs expected;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/ACCESS=1 /ACTION=3", {"/ACCESS=1", "/ACTION=3"}},
        {"  /A\t/B\r\n/C  ", {"/A", "/B", "/C"}},
        {"/ACCESS 1", {"/ACCESS", "1"}},
        {"\"/FILE=C:\\My Images\\a.img\" /SURE", {"/FILE=C:\\My Images\\a.img", "/SURE"}},
        {"/FILE=\"C:\\My Images\\a.img\" /SURE", {"/FILE=C:\\My Images\\a.img", "/SURE"}},
        {"/FILE=C:\\\"My Images\"\\a.img", {"/FILE=C:\\My Images\\a.img"}},
        {"a\"\"b", {"ab"}},
        {"\"\" x", {"", "x"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TSwitches::SplitCommandLine(c.line), c.expected) << c.line;
    }
}

TEST(SwitchesTest, SplitArgumentsFeedTheParser) {
    const TSwitches switches(
        TSwitches::SplitCommandLine("/access=1 /FILE=\"D:\\my file.zim\" /ACCESS=2 /quit"));
    EXPECT_EQ(switches.SwitchInt("/ACCESS", 1, 0), 1);
    EXPECT_EQ(switches.SwitchInt("/ACCESS", 2, 0), 2);
    EXPECT_EQ(switches.SwitchText("/FILE", 1, ""), "D:\\my file.zim");
    EXPECT_TRUE(switches.SwitchPresent("/QUIT"));
}

}  // namespace
}  // namespace drovask
