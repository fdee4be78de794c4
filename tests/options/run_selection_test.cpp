/*
 * Feeds command switches and fixed device tables through the option code and checks the run
 * options that come out. OptionsFor is the common path: RefreshDeviceLists fills the rules, lists
 * and flags from the arguments, and MakeRunOptions then reads all three. The number format is
 * shared state outside the fixture, so it is replaced before each test and put back afterwards.
 */
#include "options/run_selection.h"

#include <gtest/gtest.h>

#include "text/format_settings.h"

namespace drovask {
namespace {

constexpr int64_t kMB = 1048576;

class RunSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Read before the replacement, or TearDown would restore the test's own format. The
        // expected "3,819.00 MB" depends on the separators set here.
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override { SetFormatSettings(m_saved); }

    // The flag is captured by value because both lambdas run after this function has returned.
    static TDeviceSources Sources(bool withEntries) {
        TDeviceSources sources;
        sources.volumes = [withEntries] {
            if (!withEntries)
                return std::vector<TVolumeRecord>{};
            return std::vector<TVolumeRecord>{
                {"/dev/sdb1", "/media/STICK", true, true, "STICK", "FAT32"},
                {"/dev/sdc", "", true, false, "", ""},
            };
        };
        sources.serviceDisks = [withEntries] {
            if (!withEntries)
                return std::vector<TDiskRecord>{};
            // kMB is 64 bits wide, which this size needs: 3819 * 1048576 is 4,004,511,744, above
            // the 32-bit signed range. The second disk has no size and is listed as having no
            // media.
            return std::vector<TDiskRecord>{
                {"/dev/sdb", "SanDisk Cruzer", "USB", 3819 * kMB, TDiskKind::Removable},
                {"/dev/sdc", "", "USB", std::nullopt, TDiskKind::Removable},
            };
        };
        return sources;
    }

    // Builds every object anew, so one case cannot leave a choice behind for the next.
    TRunOptions OptionsFor(const std::vector<std::string>& arguments, bool withEntries = true) {
        TOptionRules rules;
        TDeviceLists lists(Sources(withEntries));
        TRunFlags flags;
        RefreshDeviceLists(TSwitches(arguments), rules, lists, flags, {});
        return MakeRunOptions(rules, lists, flags);
    }

    TFormatSettings m_saved;
};

struct PassCase {
    const char* name;
    std::vector<std::string> arguments;
    int32_t passCount;
};

TEST_F(RunSelectionTest, PassCountFromTheTestLength) {
    // A count of 0 goes with the burn-in length and -1 with running until the first error. The
    // last two rows differ only in /PATTERN: the delayed write forces one pass, the delayed verify
    // keeps the 0.
    const PassCase cases[] = {
        {"one full pass", {}, 1},
        {"burn it", {"/TESTLEN=1"}, 0},
        {"manual", {"/TESTLEN=2", "/TESTCOUNT=7"}, 7},
        {"until first error", {"/TESTLEN=3"}, -1},
        {"save makes one pass", {"/ACCESS=1", "/TESTLEN=3", "/ACTION=3"}, 1},
        {"delayed write makes one pass", {"/TESTLEN=1", "/ACTION=1", "/PATTERN=2"}, 1},
        {"delayed verify keeps its length", {"/TESTLEN=1", "/ACTION=1", "/PATTERN=3"}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionsFor(c.arguments).passCount, c.passCount) << c.name;
}

TEST_F(RunSelectionTest, TargetOfEachAccessType) {
    // The temporary file offers only the mounted volume.
    EXPECT_EQ(OptionsFor({}).target, "/media/STICK");
    EXPECT_EQ(OptionsFor({"/START=/media/STICK"}).target, "/media/STICK");
    // The mount point picks the volume, but logical access yields its device path.
    EXPECT_EQ(OptionsFor({"/ACCESS=1", "/START=/media/STICK"}).target, "/dev/sdb1");
    EXPECT_EQ(OptionsFor({"/ACCESS=2"}).target, "/dev/sdb");
    // With both lists empty the target is an empty string.
    EXPECT_EQ(OptionsFor({"/ACCESS=2"}, false).target, "");
}

TEST_F(RunSelectionTest, ActionPatternAndImage) {
    // The pattern byte is read as hexadecimal without a prefix, so "fe" gives 0xFE, and the
    // upper-case .ZIM still selects compression.
    const TRunOptions options =
        OptionsFor({"/ACCESS=2", "/ACTION=1", "/PATTERN=3", "/DELAYED=fe", "/FILE=/tmp/a.ZIM"});
    EXPECT_EQ(options.access, TAccessType::Physical);
    EXPECT_EQ(options.action, TAction::WriteTest);
    EXPECT_EQ(options.variant, TPatternVariant::DelayedVerify);
    EXPECT_EQ(options.patternByte, 0xFE);
    EXPECT_EQ(options.imageFile, "/tmp/a.ZIM");
    EXPECT_TRUE(options.compressed);
    EXPECT_FALSE(OptionsFor({"/FILE=/tmp/a.img"}).compressed);
    EXPECT_EQ(OptionsFor({}).patternByte, 0x55);
}

TEST_F(RunSelectionTest, CapacityCheckVariantAndDataKeeping) {
    const TRunOptions probe = OptionsFor({"/ACCESS=2", "/ACTION=6"});
    EXPECT_EQ(probe.action, TAction::Capacity);
    EXPECT_EQ(probe.capacityMode, TCapacityMode::Probe);
    EXPECT_TRUE(probe.keepData);
    EXPECT_EQ(probe.passCount, 1);
    EXPECT_FALSE(OptionsFor({"/ACCESS=2", "/ACTION=6", "/DESTRUCTIVE"}).keepData);
    EXPECT_EQ(OptionsFor({"/ACCESS=1", "/ACTION=6", "/PATTERN=1"}).capacityMode,
              TCapacityMode::FullTest);
    // The temporary file runs the full test, whatever /PATTERN asks.
    EXPECT_EQ(OptionsFor({"/ACTION=6", "/PATTERN=0"}).capacityMode, TCapacityMode::FullTest);
    // A test length does not apply to it.
    EXPECT_EQ(OptionsFor({"/ACCESS=2", "/ACTION=6", "/TESTLEN=1"}).passCount, 1);
}

TEST_F(RunSelectionTest, ListLinesAreTheItemTextsDrivesFirst) {
    TDeviceLists lists(Sources(true));
    lists.SetAccess(TAccessType::Logical);  // every volume
    lists.Refresh(false, false);
    // The unmounted volume comes first although Sources lists it second. /dev/sdc appears twice,
    // once as a volume and once as a disk.
    EXPECT_EQ(DeviceListLines(lists), (std::vector<std::string>{
                                          "/dev/sdc - <NOT FORMATTED OR NO MEDIA>",
                                          "/media/STICK/ - \"STICK\" [FAT32]",
                                          "/dev/sdb - \"SanDisk Cruzer\" [USB; 3,819.00 MB]",
                                          "/dev/sdc - [USB; <NO MEDIA>]",
                                      }));
}

}  // namespace
}  // namespace drovask
