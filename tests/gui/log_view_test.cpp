/*
 * The tests feed lines to a bare QTextEdit through AppendLogLine and read the document's blocks
 * back, to pin how the log is trimmed, coloured and saved with its times. Fill grows the log with
 * trimming off, so that the next append with trimming on has a known surplus to remove. A last
 * test, which needs no widget, checks that TProgressScale maps 64-bit maxima onto an int range.
 */
#include "app/log_view.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextEdit>
#include <string>

#include "app/progress_scale.h"
#include "engine/log_colors.h"

namespace drovask {
namespace {

// Lines of exactly 100 characters with their line break: "0000xxx...".
QString NumberedLine(int number) {
    return QString("%1").arg(number, 4, 10, QChar('0')).leftJustified(99, 'x');
}

class LogViewTest : public ::testing::Test {
  protected:
    void Fill(int lines) {
        for (int i = 0; i < lines; ++i)
            AppendLogLine(log, NumberedLine(i), kLogBlack, false);
    }
    QString Line(int index) const { return log.document()->findBlockByNumber(index).text(); }

    QTextEdit log;
};

TEST_F(LogViewTest, ScrollLogRemovesWholeTopLinesBeforeTheNewLine) {
    Fill(700);
    // 700 lines of 99 characters and the 699 breaks between them: 69300 + 699. The last line has
    // no break after it.
    ASSERT_EQ(LogLength(log), 69999);
    AppendLogLine(log, "new", kLogBlack, true);
    // 45 lines go: 655 lines of 100 characters leave 65499, below 65536.
    EXPECT_EQ(log.document()->blockCount(), 656);
    EXPECT_EQ(Line(0), NumberedLine(45));
    EXPECT_EQ(Line(655), "new");
    EXPECT_EQ(LogLength(log), 65499 + 1 + 3);
}

TEST_F(LogViewTest, LimitIsCheckedBeforeTheLineIsAdded) {
    Fill(655);  // 65499 characters: below the limit
    const QString longLine(5000, 'y');
    AppendLogLine(log, longLine, kLogBlack, true);
    EXPECT_EQ(log.document()->blockCount(), 656);
    EXPECT_GT(LogLength(log), kLogLimit);
    // The long line and its break brought the log to 65499 + 5001 = 70500. 49 lines off leave
    // 65600, 50 leave 65500, the first length below the limit.
    AppendLogLine(log, "next", kLogBlack, true);
    EXPECT_EQ(Line(0), NumberedLine(50));
    EXPECT_LT(LogLength(log) - 5, kLogLimit);
}

TEST_F(LogViewTest, WithoutScrollLogTheLogGrows) {
    Fill(700);
    AppendLogLine(log, "new", kLogBlack, false);
    EXPECT_EQ(log.document()->blockCount(), 701);
    EXPECT_EQ(Line(0), NumberedLine(0));
}

TEST_F(LogViewTest, EachLineKeepsItsOwnColour) {
    AppendLogLine(log, "first", kLogRed, true);
    AppendLogLine(log, "", kLogDefault, true);
    AppendLogLine(log, "", kLogBlack, true);
    AppendLogLine(log, "last", kLogBlack, true);
    ASSERT_EQ(log.document()->blockCount(), 4);
    const auto colour = [&](int index) {
        const QTextBlock block = log.document()->findBlockByNumber(index);
        const QTextCharFormat format =
            block.begin().atEnd() ? block.charFormat() : block.begin().fragment().charFormat();
        // Without the property check an uncoloured line would read as black, the colour of a
        // default brush, and could not be told from kLogBlack.
        return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                : QColor();
    };
    EXPECT_EQ(colour(0), QColor(255, 0, 0));
    EXPECT_FALSE(colour(1).isValid()) << "the separator line takes the view's own colour";
    EXPECT_EQ(colour(2), QColor(0, 0, 0));
    EXPECT_EQ(colour(3), QColor(0, 0, 0));
    EXPECT_EQ(Line(0), "first");
    EXPECT_EQ(Line(3), "last");
}

// An empty QTextDocument already has one block, so the block count alone cannot tell an empty log
// from one that holds a single empty line.
TEST_F(LogViewTest, AnEmptyFirstLineIsALine) {
    AppendLogLine(log, "", kLogDefault, true);
    AppendLogLine(log, "second", kLogBlack, true);
    EXPECT_EQ(log.document()->blockCount(), 2);
    log.clear();
    AppendLogLine(log, "after clear", kLogBlack, true);
    EXPECT_EQ(log.document()->blockCount(), 1);
}

// The saved log: each line with the time it was shown at, also the empty ones; lines
// that "Scroll log" removed from the top go with their times.
TEST_F(LogViewTest, EveryLineKeepsTheTimeItWasShownAt) {
    EXPECT_EQ(TimedLogText(log), "");
    AppendLogLine(log, "", kLogDefault, true, "2026-12-22 10:00:00");
    // An empty line is saved as its time alone, with no blank after it.
    EXPECT_EQ(TimedLogText(log), "2026-12-22 10:00:00\n");
    log.clear();
    AppendLogLine(log, "first", kLogBlack, true, "2026-12-22 10:00:01");
    AppendLogLine(log, "", kLogDefault, true, "2026-12-22 10:00:02");
    AppendLogLine(log, "Fehler: \u00bbA\u00ab", kLogRed, true, "2026-12-22 10:00:03");
    EXPECT_EQ(TimedLogText(log),
              "2026-12-22 10:00:01 first\n2026-12-22 10:00:02\n"
              "2026-12-22 10:00:03 Fehler: \xc2\xbb"
              "A\xc2\xab\n");

    log.clear();
    for (int i = 0; i < 700; ++i)
        AppendLogLine(log, NumberedLine(i), kLogBlack, false,
                      "2026-12-22 10:" + std::to_string(10 + i / 60) + ":" +
                          (i % 60 < 10 ? "0" : "") + std::to_string(i % 60));
    AppendLogLine(log, "new", kLogBlack, true, "2026-12-22 11:00:00");
    const std::string text = TimedLogText(log);
    // 45 lines went (see above): the first left is line 45, shown at 10:10:45.
    EXPECT_EQ(text.rfind("2026-12-22 10:10:45 " + NumberedLine(45).toStdString() + "\n", 0), 0u)
        << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("2026-12-22 11:00:00 new\n"));
}

TEST(ProgressScaleTest, BarRangeFitsAnInt) {
    struct Case {
        int64_t maximum;
        int64_t divisor;
    };
    // 2147483647 still fits an int undivided. 1LL << 40 divided by 512 is 2147483648, one too
    // many, hence 513.
    const Case cases[] = {
        {0, 1}, {1000, 1}, {2147483647LL, 1}, {2147483648LL, 2}, {1LL << 40, 513},
    };
    for (const Case& c : cases) {
        TProgressScale scale;
        const int barMaximum = scale.SetMaximum(c.maximum);
        EXPECT_EQ(scale.Divisor(), c.divisor) << c.maximum;
        EXPECT_EQ(barMaximum, c.maximum / c.divisor);
        EXPECT_EQ(scale.BarValue(c.maximum), barMaximum);
        EXPECT_EQ(scale.BarValue(c.maximum / 2), c.maximum / 2 / c.divisor);
    }
}

}  // namespace
}  // namespace drovask
