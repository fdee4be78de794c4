/*
 * Checks the formatter's directives and faults, and the wrapper that turns a fault into a message
 * box. Format throws on a bad directive or argument, whereas SafeFormat reports the fault through
 * a handler and returns the text unformatted. Both depend on process-wide state, namely the
 * separators, the error handler and the language name, so the fixture sets these before a test and
 * resets them after it. Most cases are rows of tables run through one loop.
 */
#include "text/safe_format.h"

#include "text/format_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace drovask {
namespace {

class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetFormatSettings(TFormatSettings{});
        // Collects the boxes in the fixture instead of showing them. The handler keeps a pointer
        // to this fixture, so TearDown must remove it before the object is destroyed.
        SetFormatErrorHandler([this](const std::string& text, const std::string& caption) {
            m_boxes.push_back({text, caption});
        });
        SetCurrentLanguageName("");
    }
    void TearDown() override {
        SetFormatErrorHandler(nullptr);
        SetFormatSettings(TFormatSettings{});
        SetCurrentLanguageName("");
    }

    struct TBox {
        std::string text;
        std::string caption;
    };
    std::vector<TBox> m_boxes;
};

// One row: the arguments are typed values, and the type of each must suit its directive.
struct TFormatCase {
    const char* format;
    std::vector<TFormatArg> args;
    const char* expected;
};

TEST_F(FormatTest, DirectivesGiveTheirText) {
    // Precision is a minimum number of digits for integers, so %.8x of 0x100000000 keeps all nine,
    // but a maximum length for strings. %n groups after rounding: 999.999 becomes 1,000.00. An
    // index such as %1:s also moves the position for what follows, so "%1:s %s" takes arguments 1
    // and 2 and gives "b c". %u shows -1 as the unsigned 64-bit value.
    const TFormatCase cases[] = {
        {"%d", {int64_t{42}}, "42"},
        {"%d", {int64_t{-7}}, "-7"},
        {"%d", {int64_t{5000000000}}, "5000000000"},
        {"%d", {INT64_MIN}, "-9223372036854775808"},
        {"%.2d", {int64_t{5}}, "05"},
        {"%.2d", {int64_t{123}}, "123"},
        {"%.3d", {int64_t{-5}}, "-005"},
        {"%.2d", {int64_t{0}}, "00"},
        {"%5d|", {int64_t{42}}, "   42|"},
        {"%-5d|", {int64_t{42}}, "42   |"},
        {"%5.3d", {int64_t{7}}, "  007"},
        {"%u", {int64_t{7}}, "7"},
        {"%u", {int64_t{-1}}, "18446744073709551615"},
        {"%x", {int64_t{255}}, "FF"},
        {"%.8x", {int64_t{0x1234abcd}}, "1234ABCD"},
        {"%.8x", {int64_t{0x2a}}, "0000002A"},
        {"%.8x", {int64_t{0x100000000}}, "100000000"},
        {"%.8x", {int64_t{0x1ABCDEF012}}, "1ABCDEF012"},
        {"%s", {std::string("abc")}, "abc"},
        {"%s", {std::string()}, ""},
        {"%.2s", {std::string("abcdef")}, "ab"},
        {"%5s|", {std::string("ab")}, "   ab|"},
        {"%-5s|", {std::string("ab")}, "ab   |"},
        {"%n", {12.3456}, "12.35"},
        {"%n", {1234.5}, "1,234.50"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%n", {0.0}, "0.00"},
        {"%n", {-1234.5}, "-1,234.50"},
        {"%n", {999.999}, "1,000.00"},
        {"%n", {123.0}, "123.00"},
        {"%.1n", {1234.56}, "1,234.6"},
        {"%.0n", {1234567.2}, "1,234,567"},
        {"%f", {1234.5}, "1234.50"},
        {"%.3f", {2.0}, "2.000"},
        {"%10.1f|", {-3.25}, "      -3.2|"},
        {"%%", {}, "%"},
        {"100%% of %d", {int64_t{3}}, "100% of 3"},
        {"%D %X %S", {int64_t{1}, int64_t{26}, std::string("z")}, "1 1A z"},
        {"%1:s %0:s", {std::string("a"), std::string("b")}, "b a"},
        {"%1:s %s", {std::string("a"), std::string("b"), std::string("c")}, "b c"},
        {"%0:s%0:s", {std::string("ab")}, "abab"},
        {"%d", {int64_t{1}, int64_t{2}}, "1"},
        {"no directives", {int64_t{1}}, "no directives"},
        {"Pass #%d completed, %d errors found.",
         {int64_t{3}, int64_t{0}},
         "Pass #3 completed, 0 errors found."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
    }
}

// The tables spell out int64_t and std::string; here plain int, float and character literals must
// convert to arguments by themselves.
TEST_F(FormatTest, IntegerLiteralsAndStringLiteralsConvert) {
    EXPECT_EQ(Format("%d %s", {12, "x"}), "12 x");
    EXPECT_EQ(Format("%n", {12.0f}), "12.00");
}

TEST_F(FormatTest, SeparatorsComeFromTheFormatSettings) {
    TFormatSettings german;
    german.decimalSeparator = ",";
    german.thousandSeparator = ".";
    SetFormatSettings(german);
    EXPECT_EQ(Format("%n", {1234567.5}), "1.234.567,50");
    // %f takes the decimal separator from the settings too, but does not group the thousands.
    EXPECT_EQ(Format("%f", {1234.5}), "1234,50");

    TFormatSettings french;
    french.decimalSeparator = ",";
    // This separator is a narrow no-break space, three bytes in UTF-8, so a separator must be
    // handled as a string and not as a single char.
    french.thousandSeparator = "\u202f";
    SetFormatSettings(french);
    EXPECT_EQ(Format("%n", {1234.5}), "1\u202f234,50");
}

struct TFaultCase {
    const char* format;
    std::vector<TFormatArg> args;
    const char* message;
};

// The message quotes the whole format, not just the directive at fault: "%d %d" with one argument
// names both. Indexes count from 0, so %2:d needs a third argument. A width or precision of 99999
// is refused as invalid.
TEST_F(FormatTest, FaultsThrowAMessageNamingTheFormat) {
    const std::string invalid = "' invalid or incompatible with argument";
    const TFaultCase cases[] = {
        {"%s", {int64_t{5}}, "Format '%s' invalid or incompatible with argument"},
        {"%s", {1.5}, "Format '%s' invalid or incompatible with argument"},
        {"%d", {std::string("x")}, "Format '%d' invalid or incompatible with argument"},
        {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
        {"%.8x", {1.5}, "Format '%.8x' invalid or incompatible with argument"},
        {"%n", {int64_t{5}}, "Format '%n' invalid or incompatible with argument"},
        {"%f", {std::string("5")}, "Format '%f' invalid or incompatible with argument"},
        {"%q", {int64_t{1}}, "Format '%q' invalid or incompatible with argument"},
        {"abc %", {}, "Format 'abc %' invalid or incompatible with argument"},
        {"%5", {int64_t{1}}, "Format '%5' invalid or incompatible with argument"},
        {"%.2", {int64_t{1}}, "Format '%.2' invalid or incompatible with argument"},
        {"%-", {int64_t{1}}, "Format '%-' invalid or incompatible with argument"},
        {"%99999d", {int64_t{1}}, "Format '%99999d' invalid or incompatible with argument"},
        {"%.99999d", {int64_t{1}}, "Format '%.99999d' invalid or incompatible with argument"},
        {"%d %d", {int64_t{1}}, "No argument for format '%d %d'"},
        {"%s", {}, "No argument for format '%s'"},
        {"%2:d", {int64_t{1}, int64_t{2}}, "No argument for format '%2:d'"},
    };
    for (const auto& c : cases) {
        try {
            Format(c.format, c.args);
            // Reached when nothing was thrown. It records the failure without stopping, so the
            // remaining rows are still tried.
            ADD_FAILURE() << "no error for " << c.format;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST_F(FormatTest, SafeFormatPassesGoodTextsWithoutABox) {
    EXPECT_EQ(SafeFormat("%n MB/s", {12.3456}), "12.35 MB/s");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(FormatTest, BrokenTranslationShowsTheBoxAndReturnsTheRawText) {
    SetCurrentLanguageName("Deutsch");
    const std::string broken = "Durchgang #%s abgeschlossen, %d Fehler gefunden.";

    // The translation has %s where the program passes the number 3, so formatting fails at the
    // first directive.
    const std::string result = SafeFormat(broken, {int64_t{3}, int64_t{0}});

    // The text comes back with its directives in place, so the caller still has something to show.
    EXPECT_EQ(result, broken);
    // An ASSERT, because the lines below index the first box.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Language string error!");
    // The box's lines are separated by a bare \r, and the message thrown by Format is embedded at
    // the end.
    EXPECT_EQ(m_boxes[0].text,
              "Exception while formatting language-specific string for language \"Deutsch\":\r"
              "===================\r"
              "\"Durchgang #%s abgeschlossen, %d Fehler gefunden.\"\r"
              "===================\r"
              "Error message: \"Format 'Durchgang #%s abgeschlossen, %d Fehler gefunden.' "
              "invalid or incompatible with argument\"");
}

// The two texts fail for different reasons, a missing argument and a wrong type, and the boxes
// arrive in the order of the calls.
TEST_F(FormatTest, EveryFailingTextShowsItsOwnBox) {
    SafeFormat("%d", {});
    SafeFormat("%s", {int64_t{1}});
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_NE(m_boxes[0].text.find("No argument for format '%d'"), std::string::npos);
    EXPECT_NE(m_boxes[1].text.find("Format '%s' invalid"), std::string::npos);
}

// A broken text that is formatted again and again (a label painted while its box is
// open) shows its box once; after a change of language its box comes again.
TEST_F(FormatTest, EachBrokenTextShowsItsBoxOnce) {
    // Five rounds of two broken texts make ten failing calls but two boxes. The raw text must
    // still be returned on each round, even when no box is shown.
    for (int use = 0; use < 5; ++use) {
        EXPECT_EQ(SafeFormat("Pass #%s", {int64_t{1}}), "Pass #%s");
        SafeFormat("%d MB", {});
    }
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_NE(m_boxes[0].text.find("Pass #%s"), std::string::npos);
    EXPECT_NE(m_boxes[1].text.find("%d MB"), std::string::npos);
    // The same text fails again under the new language name and adds the third box.
    SetCurrentLanguageName("Deutsch");
    SafeFormat("Pass #%s", {int64_t{1}});
    EXPECT_EQ(m_boxes.size(), 3u);
}

}  // namespace
}  // namespace drovask
