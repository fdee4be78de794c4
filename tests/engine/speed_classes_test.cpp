// Which card classes measured figures meet, at and around each class's thresholds, and
// the classes that a card's SD Status register claims.
#include "engine/speed_classes.h"

#include <gtest/gtest.h>

#include "engine/sd_status.h"

namespace drovask {
namespace {

std::string Names(const std::vector<const TSpeedClass*>& classes) {
    std::string names;
    for (const TSpeedClass* speedClass : classes)
        names += (names.empty() ? "" : " ") + std::string(speedClass->name);
    return names;
}

TEST(SpeedClassesTest, EachClassIsMetFromItsThresholdOnAndMissedJustBelowIt) {
    struct Case {
        TMeasuredSpeeds measured;
        const char* met;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, ""},
        {{1.99, 0, 0, 0, 0}, ""},
        {{2, 0, 0, 0, 0}, "C2"},
        {{5.99, 0, 0, 0, 0}, "C2 C4"},
        {{6, 0, 0, 0, 0}, "C2 C4 C6 V6"},
        {{9.99, 1e6, 1e6, 1e6, 1e6}, "C2 C4 C6 V6"},  // the application classes need 10 MB/s
        {{10, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 V6 V10"},
        {{29.99, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 V6 V10"},
        {{30, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 U3 V6 V10 V30"},
        {{60, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 U3 V6 V10 V30 V60"},
        {{89.99, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 U3 V6 V10 V30 V60"},
        {{90, 0, 0, 0, 0}, "C2 C4 C6 C10 U1 U3 V6 V10 V30 V60 V90"},
        // A1: 1500 reads and 500 writes one by one.
        {{10, 1500, 500, 0, 0}, "C2 C4 C6 C10 U1 V6 V10 A1"},
        {{10, 1499, 500, 0, 0}, "C2 C4 C6 C10 U1 V6 V10"},
        {{10, 1500, 499, 0, 0}, "C2 C4 C6 C10 U1 V6 V10"},
        // A2: 4000 reads and 2000 writes at the deep queue; the figures one by one do not count.
        {{10, 4000, 2000, 3999, 2000}, "C2 C4 C6 C10 U1 V6 V10 A1"},
        {{10, 1500, 500, 4000, 1999}, "C2 C4 C6 C10 U1 V6 V10 A1"},
        {{10, 1500, 500, 4000, 2000}, "C2 C4 C6 C10 U1 V6 V10 A1 A2"},
        {{10, 0, 0, 4000, 2000}, "C2 C4 C6 C10 U1 V6 V10 A2"},
    };
    for (const Case& c : cases) {
        const TClassVerdict verdict = JudgeClasses(c.measured);
        EXPECT_EQ(c.met, Names(verdict.met)) << c.measured.sustainedWriteMBps;
        EXPECT_EQ(std::size(kSpeedClasses), verdict.met.size() + verdict.missed.size());
    }
}

TEST(SpeedClassesTest, TheVerdictNamesOfEachFamilyTheFirstClassMissedWithItsThreshold) {
    EXPECT_EQ(
        "Meets: C2 C4 C6 C10 U1 V6 V10 A1; misses U3 (needs 30 MB/s), V30 (needs 30 "
        "MB/s), A2 (needs 4000 read IOPS, 2000 write IOPS and 10 MB/s)",
        VerdictLine(JudgeClasses({23.4, 1834, 612, 5120, 1999})));
    EXPECT_EQ(
        "Meets: no class; misses C2 (needs 2 MB/s), U1 (needs 10 MB/s), V6 (needs 6 "
        "MB/s), A1 (needs 1500 read IOPS, 500 write IOPS and 10 MB/s)",
        VerdictLine(JudgeClasses({1.5, 100, 10, 100, 10})));
    EXPECT_EQ("Meets: C2 C4 C6 C10 U1 U3 V6 V10 V30 V60 V90 A1 A2",
              VerdictLine(JudgeClasses({95, 5000, 2500, 9000, 4000})));
    ASSERT_NE(nullptr, FindSpeedClass("V30"));
    EXPECT_EQ(30, FindSpeedClass("V30")->sequentialMBps);
    EXPECT_EQ(nullptr, FindSpeedClass("V40"));
}

// An SD Status of 128 digits with the given fields set (bit 511 first).
std::string SdStatus(unsigned speedClass, unsigned uhsGrade, unsigned videoClass,
                     unsigned appClass) {
    std::vector<int> bits(512, 0);
    auto set = [&](unsigned high, unsigned low, unsigned value) {
        for (unsigned bit = low; bit <= high; ++bit)
            bits[bit] = (value >> (bit - low)) & 1;
    };
    set(511, 510, 2);  // a 4-bit bus: something around the fields
    set(447, 440, speedClass);
    set(439, 432, 0xFF);  // performance move
    set(399, 396, uhsGrade);
    set(395, 392, 0xF);  // UHS allocation unit
    set(391, 384, videoClass);
    set(339, 336, appClass);
    std::string hex;
    for (int digit = 127; digit >= 0; --digit) {
        unsigned value = 0;
        for (int bit = 3; bit >= 0; --bit)
            value = value << 1 | bits[digit * 4 + bit];
        hex += "0123456789abcdef"[value];
    }
    return hex;
}

TEST(SdStatusTest, ClaimsAreReadFromTheirFieldsAndUnknownValuesClaimNothing) {
    struct Case {
        std::string status;
        std::vector<std::string> claimed;
    };
    const Case cases[] = {
        {SdStatus(4, 3, 30, 2), {"C10", "U3", "V30", "A2"}},
        {SdStatus(1, 0, 0, 0), {"C2"}},
        {SdStatus(2, 1, 6, 1), {"C4", "U1", "V6", "A1"}},
        {SdStatus(3, 0, 90, 0), {"C6", "V90"}},
        {SdStatus(0, 0, 0, 0), {}},
        // Values the register does not define claim nothing.
        {SdStatus(5, 2, 20, 3), {}},
        // As the kernel writes it: upper-case digits and a line end.
        {"\n" + SdStatus(4, 1, 10, 1) + "\n", {"C10", "U1", "V10", "A1"}},
    };
    for (const Case& c : cases) {
        const auto claimed = ClaimedClasses(c.status);
        ASSERT_TRUE(claimed) << c.status;
        EXPECT_EQ(c.claimed, *claimed) << c.status;
    }
    std::string upper = SdStatus(4, 3, 60, 2);
    for (char& digit : upper)
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    EXPECT_EQ((std::vector<std::string>{"C10", "U3", "V60", "A2"}), *ClaimedClasses(upper));
    for (const std::string& broken :
         {std::string(), SdStatus(4, 3, 30, 2).substr(1), SdStatus(4, 3, 30, 2) + "0",
          "x" + SdStatus(4, 3, 30, 2).substr(1)})
        EXPECT_FALSE(ClaimedClasses(broken)) << broken;
}

}  // namespace
}  // namespace drovask
