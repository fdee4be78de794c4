/*
 * Checks the elapsed-time, bit-pattern and speed texts against exact strings. The separators, the
 * text lookup and the error handler that these texts depend on are process-wide, so the fixture
 * puts the separators back before a test and all three back after it. The speed tests run the
 * whole chain: the lookup supplies a format, the formatter fills it in, and a format that does not
 * fit comes back raw with one report.
 */
#include "text/text_routines.h"

#include "text/format_settings.h"
#include "text/safe_format.h"
#include "text/translate.h"

#include <gtest/gtest.h>

#include <map>

namespace drovask {
namespace {

class TextRoutinesTest : public ::testing::Test {
  protected:
    void SetUp() override { SetFormatSettings(TFormatSettings{}); }
    // Lookups and handlers installed by a test may capture its local variables by reference. Those
    // are gone once the body ends, so both must be removed before another test formats a text.
    void TearDown() override {
        SetFormatSettings(TFormatSettings{});
        SetTextLookup(nullptr);
        SetFormatErrorHandler(nullptr);
    }
};

TEST_F(TextRoutinesTest, ElapsedTextShowsHoursMinutesSeconds) {
    // The last two cases reach the 32-bit limit and pass it. 4294967295 ms is 4294967 whole
    // seconds, which is 1193 hours with 167 seconds left, hence 02:47.
    const struct {
        uint64_t ms;
        const char* expected;
    } cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {1000, "00:00:01"},
        {59999, "00:00:59"},
        {3723000, "01:02:03"},
        {86399999, "23:59:59"},
        {360000000, "100:00:00"},
        {uint64_t{4294967295}, "1193:02:47"},
        {uint64_t{10} * 4294967296, "11930:27:52"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElapsedText(c.ms), c.expected) << c.ms;
    }
}

TEST_F(TextRoutinesTest, ElapsedTextUsesTheTimeSeparator) {
    TFormatSettings settings;
    settings.timeSeparator = ".";
    SetFormatSettings(settings);
    EXPECT_EQ(ElapsedText(3723000), "01.02.03");
}

TEST_F(TextRoutinesTest, ByteToBinaryGivesEightBitsMostSignificantFirst) {
    const struct {
        uint8_t value;
        const char* expected;
    } cases[] = {
        {0x00, "00000000"}, {0x01, "00000001"}, {0x80, "10000000"},
        {0xAA, "10101010"}, {0x55, "01010101"}, {0xFF, "11111111"},
    };
    for (const auto& c : cases) {
        // Printed as an int, because a uint8_t would appear in the failure message as a raw
        // character.
        EXPECT_EQ(ByteToBinary(c.value), c.expected) << int{c.value};
    }
}

TEST_F(TextRoutinesTest, SpeedTextFormatsMegabytesPerSecond) {
    EXPECT_EQ(SpeedText(0.0), "0.00 MB/s");
    EXPECT_EQ(SpeedText(12.3456), "12.35 MB/s");
    EXPECT_EQ(SpeedText(1234.5), "1,234.50 MB/s");
}

TEST_F(TextRoutinesTest, SpeedTextUsesTheTranslationAndSurvivesABrokenOne) {
    std::map<std::string, std::string> entries{{"tstXMBpS", "%n Mo/s"}};
    // The map is captured by reference, so changing an entry later changes what the installed
    // lookup returns.
    SetTextLookup([&entries](const std::string& key, std::string& text) {
        auto it = entries.find(key);
        if (it == entries.end()) {
            return false;
        }
        text = it->second;
        return true;
    });
    EXPECT_EQ(SpeedText(2.5), "2.50 Mo/s");

    int boxes = 0;
    SetFormatErrorHandler([&boxes](const std::string&, const std::string&) { ++boxes; });
    // %d needs an integer but SpeedText passes a double, so formatting throws inside SafeFormat. A
    // broken text is reported once until the language name is set again, so another test that
    // counts reports needs a different broken text.
    entries["tstXMBpS"] = "%d Mo/s";
    EXPECT_EQ(SpeedText(2.5), "%d Mo/s");
    EXPECT_EQ(boxes, 1);
}

}  // namespace
}  // namespace drovask
