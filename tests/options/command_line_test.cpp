/*
 * Runs a set of switches through RefreshDeviceLists against made-up drives and disks, then checks
 * the options, the selected entry, the run flags, the error messages and the number of starts
 * queued. The fixture holds one set of rules, lists, flags and recorded outcome for a whole test,
 * and successive refreshes act on that same state. A test that needs a clean slate therefore
 * assigns new rules or an empty outcome before refreshing. Hooks stand in for the caller: they
 * record errors and count starts, so no test run is ever begun here.
 */
#include "options/command_line.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.h"
#include "text/format_settings.h"

namespace drovask {
namespace {

// The factor must be 64 bits wide: 3819 * kMB is 4,004,511,744, which a 32-bit int cannot hold.
constexpr int64_t kMB = 1048576;

// Gives the lists fixed records through callbacks, so the results do not depend on the disks of
// the machine running the tests. The entries are chosen to be confusable: sdb is a prefix of sdb1,
// and loop1 of loop12. /dev/sdb has an empty mount path, which makes it the unmounted volume that
// other tests rely on.
TDeviceSources FakeSources() {
    TDeviceSources sources;
    sources.volumes = [] {
        return std::vector<TVolumeRecord>{
            {"/dev/sdb1", "/media/user/STICK", true, true, "STICK", "FAT32"},
            {"/dev/sdb", "", true, true, "", "FAT16"},
            // Two volumes stacked on one mount point: the later entry is the one named.
            {"/dev/sdc1", "/mnt/card", true, true, "A", "FAT32"},
            {"/dev/sdd1", "/mnt/card", true, true, "B", "exFAT"},
        };
    };
    // These three disks fill the device page, and the image file test counts on there being
    // exactly three.
    sources.serviceDisks = [] {
        return std::vector<TDiskRecord>{
            {"/dev/sdb", "SanDisk Cruzer", "USB", 3819 * kMB, TDiskKind::Removable},
            {"/dev/loop1", "", "LOOP", 100 * kMB, TDiskKind::External},
            {"/dev/loop12", "", "LOOP", 200 * kMB, TDiskKind::External},
        };
    };
    return sources;
}

// Replaces only the volumes; the disks stay those of FakeSources. So /dev/sda1 exists as a volume
// while /dev/sda is on no list at all, a difference the tests below depend on. The first flag is
// false here and true for the volumes in FakeSources, and that is what keeps this one from being
// offered without /ALL.
TDeviceSources FixedVolumeSources() {
    TDeviceSources sources = FakeSources();
    sources.volumes = [] {
        return std::vector<TVolumeRecord>{{"/dev/sda1", "/", false, true, "", "ext4"}};
    };
    return sources;
}

// Records what reached the hooks: each error as text and caption, and how often a start was asked
// for. Both add up over successive refreshes until a test assigns an empty Outcome.
struct Outcome {
    std::vector<std::pair<std::string, std::string>> errors;
    int starts = 0;
};

class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The separators are shared state outside the fixture, so they are saved before being
        // replaced and put back in TearDown. The expected texts need a comma for thousands and a
        // point for decimals, as in "3,819.00 MB".
        m_saved = FormatSettings();
        SetFormatSettings({".", ",", ":"});
    }
    void TearDown() override { SetFormatSettings(m_saved); }

    // Refreshes with the default scope, in which the switches set the options again. Rules, lists
    // and flags carry over from the call before.
    void Refresh(const std::vector<std::string>& arguments) {
        RefreshDeviceLists(TSwitches(arguments), m_rules, m_lists, m_flags, Hooks());
    }
    // The callbacks capture the fixture and write to m_outcome, so assigning a new Outcome between
    // refreshes also resets what they record. No collectWithAll is supplied; a test that wants it
    // sets it on the returned object.
    TCommandLineHooks Hooks() {
        return {[this](const std::string& text, const std::string& caption) {
                    m_outcome.errors.emplace_back(text, caption);
                },
                [this] { ++m_outcome.starts; },
                {}};
    }
    std::string SelectedOnPage() const {
        const TChoiceList& list = m_rules.Page() == dpDrives ? m_lists.Drives() : m_lists.Devices();
        const TChoiceItem* item = list.SelectedItem();
        return item ? item->text : std::string("<none>");
    }

    TOptionRules m_rules;
    TDeviceLists m_lists{FakeSources()};
    TRunFlags m_flags;
    Outcome m_outcome;
    TFormatSettings m_saved;
};

// One row of the switch table: the arguments, then every option expected after the refresh,
// including those the switches did not touch.
struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    TAccessType access;
    TAction action;
    int variant;  // as /PATTERN numbers it
    // The length is held as its number: 2 is tlManual, the only length for which the cycle count
    // can be edited.
    int testLength, cycles;
    const char* pattern;
};

TEST_F(CommandLineTest, OptionSwitches) {
    // The rows also pin the order in which switches take effect. /ACCESS=1 with /ACTION=3 ends in
    // Save only if the access is applied first, because Save is disabled for the temporary file.
    // With /TESTLEN=1 added the length stays 0, because Save has already disabled it. A variant is
    // treated differently: /PATTERN=2 is kept although the read test disables variants. /ACCESS=1
    // alone also moves the action from WriteTest to ReadTest.
    const OptionCase cases[] = {
        {"no switches: defaults", {}, TAccessType::TempFile, TAction::WriteTest, 0, 0, 1, "55"},
        {"lower case, colon",
         {"/access:1"},
         TAccessType::Logical,
         TAction::ReadTest,
         0,
         0,
         1,
         "55"},
        {"upper case, equals",
         {"/ACCESS=1"},
         TAccessType::Logical,
         TAction::ReadTest,
         0,
         0,
         1,
         "55"},
        {"mixed case", {"/Access=1"}, TAccessType::Logical, TAction::ReadTest, 0, 0, 1, "55"},
        {"value as its own argument: bare switch",
         {"/ACCESS", "1"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"longer name is another switch",
         {"/ACCESSX=1"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"value with blanks around the argument",
         {"  /ACCESS=2 "},
         TAccessType::Physical,
         TAction::ReadTest,
         0,
         0,
         1,
         "55"},
        {"access index without an option",
         {"/ACCESS=7"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"save disabled for the temporary file",
         {"/ACTION=3"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"save on a logical drive",
         {"/ACCESS=1", "/ACTION=3"},
         TAccessType::Logical,
         TAction::Save,
         0,
         0,
         1,
         "55"},
        {"low level init only on a device",
         {"/ACCESS=1", "/ACTION=2"},
         TAccessType::Logical,
         TAction::ReadTest,
         0,
         0,
         1,
         "55"},
        {"low level init on a device",
         {"/ACCESS=2", "/ACTION=2"},
         TAccessType::Physical,
         TAction::PartEdit,
         0,
         0,
         1,
         "55"},
        {"variant while disabled",
         {"/ACCESS=1", "/PATTERN=2"},
         TAccessType::Logical,
         TAction::ReadTest,
         2,
         0,
         1,
         "55"},
        {"variant index without an option",
         {"/PATTERN=4"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"manual length",
         {"/TESTLEN=2", "/TESTCOUNT=12"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         2,
         12,
         "55"},
        {"length disabled for save stays",
         {"/ACCESS=1", "/ACTION=3", "/TESTLEN=1"},
         TAccessType::Logical,
         TAction::Save,
         0,
         0,
         1,
         "55"},
        {"count zero gives one",
         {"/TESTCOUNT=0"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"count above the field",
         {"/TESTCOUNT=20000"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         9999,
         "55"},
        {"count not a number",
         {"/TESTCOUNT=many"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"pattern in lower case",
         {"/DELAYED=aa"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "AA"},
        {"pattern not in the list",
         {"/DELAYED=5"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"bare pattern switch",
         {"/DELAYED"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
        {"pattern 7F", {"/DELAYED=7f"}, TAccessType::TempFile, TAction::WriteTest, 0, 0, 1, "7F"},
        {"first occurrence wins",
         {"/ACCESS=2", "/ACCESS=1", "/DELAYED=FF", "/DELAYED=00"},
         TAccessType::Physical,
         TAction::ReadTest,
         0,
         0,
         1,
         "FF"},
        {"unknown arguments ignored",
         {"hello", "/X=1", "-ACCESS=1"},
         TAccessType::TempFile,
         TAction::WriteTest,
         0,
         0,
         1,
         "55"},
    };
    for (const auto& c : cases) {
        // Without new rules, a choice left by the previous row could make this one pass or fail.
        m_rules = TOptionRules();
        Refresh(c.arguments);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_rules.Access(), c.access);
        EXPECT_EQ(m_rules.Action(), c.action);
        EXPECT_EQ(IndexOf(m_rules.Variant()), c.variant);
        EXPECT_EQ(m_rules.TestLength(), c.testLength);
        EXPECT_EQ(m_rules.Cycles(), c.cycles);
        EXPECT_EQ(m_rules.PatternText(), c.pattern);
        // The outcome is not reset between rows, so an error or a start caused by one row also
        // fails all later ones. No row names a target, hence none may cause either.
        EXPECT_TRUE(m_outcome.errors.empty());
        EXPECT_EQ(m_outcome.starts, 0);
    }
}

TEST_F(CommandLineTest, FlagsAreSetAgainAtEveryRefresh) {
    // Blanks are cut around the argument and around the value, but the one inside "my image.zim"
    // belongs to the name and stays.
    Refresh(
        {"/SURE", " /FILE= /tmp/my image.zim ", "/QUIT", "/NOSCROLL", "/log= /tmp/my run.log "});
    EXPECT_TRUE(m_flags.skipConfirmation);
    EXPECT_EQ(m_flags.imageFileName, "/tmp/my image.zim");
    EXPECT_EQ(m_flags.logFileName, "/tmp/my run.log");
    EXPECT_FALSE(m_flags.quitAfterRun) << "/QUIT counts only with /START";
    EXPECT_FALSE(m_rules.ScrollLog());

    // With no switches at all, the flags must fall back to false and empty instead of keeping the
    // values of the first refresh.
    Refresh({});
    EXPECT_FALSE(m_flags.skipConfirmation);
    EXPECT_EQ(m_flags.imageFileName, "");
    EXPECT_EQ(m_flags.logFileName, "");
    EXPECT_FALSE(m_rules.ScrollLog()) << "scroll log is only ever cleared";
}

TEST_F(CommandLineTest, RefreshReturnsOptionsToTheSwitches) {
    Refresh({"/ACCESS=1", "/TESTLEN=2", "/TESTCOUNT=5"});
    // These changes stand for a user altering options between two refreshes with identical
    // switches. No /ACTION is given, yet Erase must give way to ReadTest. Selecting Logical once
    // more would not do that, since selecting the access already selected leaves the action alone.
    m_rules.SelectAction(TAction::Erase);
    m_rules.SelectTestLength(tlTillError);
    m_rules.SetCycles(77);
    Refresh({"/ACCESS=1", "/TESTLEN=2", "/TESTCOUNT=5"});
    EXPECT_EQ(m_rules.Action(), TAction::ReadTest);
    EXPECT_EQ(m_rules.TestLength(), tlManual);
    EXPECT_EQ(m_rules.Cycles(), 5);
}

struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    // Comparing the whole text tells entries apart that share a device name or a mount point.
    const char* selected;  // the selected entry's text afterwards
};

TEST_F(CommandLineTest, StartNamesAnEntryAndQueuesStart) {
    // A name matches in full or not at all: "sdb" finds /dev/sdb and not /dev/sdb1, and loop1 is
    // not taken for loop12. A volume answers to its mount point, with or without the final slash,
    // and to its device node. The sdb row needs /ACCESS=1 because the default temporary file would
    // refuse an unmounted volume.
    const StartCase cases[] = {
        {"mount point", {"/START=/media/user/STICK"}, "/media/user/STICK/ - \"STICK\" [FAT32]"},
        {"root path with the slash",
         {"/START=/media/user/STICK/"},
         "/media/user/STICK/ - \"STICK\" [FAT32]"},
        {"device node of a mounted volume",
         {"/START=/dev/sdb1"},
         "/media/user/STICK/ - \"STICK\" [FAT32]"},
        {"short form is the whole disk, not its partition",
         {"/ACCESS=1", "/START=sdb"},
         "/dev/sdb - <NO LABEL> [FAT16]"},
        {"searched from the last entry", {"/START=/mnt/card"}, "/mnt/card/ - \"B\" [exFAT]"},
        {"device page",
         {"/ACCESS=2", "/START=/dev/sdb"},
         "/dev/sdb - \"SanDisk Cruzer\" [USB; 3,819.00 MB]"},
        {"loop1 is not loop12", {"/ACCESS=2", "/START=loop1"}, "/dev/loop1 - [LOOP; 100.00 MB]"},
        {"loop12", {"/ACCESS=2", "/START=/dev/loop12"}, "/dev/loop12 - [LOOP; 200.00 MB]"},
    };
    for (const auto& c : cases) {
        m_rules = TOptionRules();
        // The count of starts must begin at zero in each row, since exactly one is expected from
        // it.
        m_outcome = {};
        Refresh(c.arguments);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectedOnPage(), c.selected);
        EXPECT_TRUE(m_outcome.errors.empty());
        EXPECT_EQ(m_outcome.starts, 1);
        EXPECT_FALSE(m_flags.quitAfterRun);
    }
}

TEST_F(CommandLineTest, TemporaryFileOnAnUnmountedVolumeSaysWhy) {
    // No /ACCESS is given, so the temporary file is the access type and needs a mount path, which
    // /dev/sdb lacks. The volume is known, so the message gives the reason instead of "not found".
    Refresh({"/START=/dev/sdb"});
    // ASSERT leaves the test when the count is wrong; going on would read element 0 of an empty
    // vector.
    ASSERT_EQ(m_outcome.errors.size(), 1u);
    EXPECT_EQ(m_outcome.errors[0].first,
              "/dev/sdb: not mounted: a temporary file needs a mounted volume");
    EXPECT_EQ(m_flags.startProblem, TStartProblem::NotMounted);
    EXPECT_EQ(m_outcome.starts, 0);

    // A volume on a fixed disk is not offered without /ALL, mounted or not.
    m_outcome = {};
    m_lists = TDeviceLists(FixedVolumeSources());
    // Without collectWithAll the refresh cannot tell a fixed volume from an unknown name, so the
    // plain "not found" is expected. The next test supplies that callback and gets the fuller
    // message for the same target.
    Refresh({"/START=/dev/sda1"});
    ASSERT_EQ(m_outcome.errors.size(), 1u);
    EXPECT_EQ(m_outcome.errors[0].first, "Drive \"/dev/sda1\" not found!");

    m_outcome = {};
    Refresh({"/START=/dev/nothing"});
    ASSERT_EQ(m_outcome.errors.size(), 1u);
    EXPECT_EQ(m_outcome.errors[0].first, "Drive \"/dev/nothing\" not found!");
    EXPECT_EQ(m_flags.startProblem, TStartProblem::NotFound);
}

// Where the caller can read the lists as /ALL fills them (the console), a target that only
// those hold is named as not removable, on each page; what they do not hold either stays
// not found, and with /ALL given nothing is read twice.
TEST_F(CommandLineTest, ATargetOnlyAllOffersIsNamedAsNotRemovable) {
    m_lists = TDeviceLists(FixedVolumeSources());
    int collected = 0;
    // Does what the fixture's Refresh does, but from new rules and an empty outcome, and with
    // collectWithAll supplied. The lists and the counter are deliberately left alone.
    const auto refresh = [&](const std::vector<std::string>& arguments) {
        m_rules = TOptionRules();
        m_outcome = {};
        TCommandLineHooks hooks = Hooks();
        hooks.collectWithAll = [&] {
            // Counting the calls is what shows, at the end of the test, that the second reading
            // was skipped.
            ++collected;
            return m_lists.Collect(true, false);
        };
        RefreshDeviceLists(TSwitches(arguments), m_rules, m_lists, m_flags, hooks);
    };
    struct Case {
        std::vector<std::string> arguments;
        TStartProblem problem;
        const char* message;
    };
    // The last row asks for /dev/sda on the device page. Only its partition sda1 is known, and as
    // a volume, so even the full lists hold no such disk and it stays NotFound.
    const Case cases[] = {
        {{"/START=/dev/sda1"},
         TStartProblem::NotRemovable,
         "Drive \"/dev/sda1\" is not removable: only removable drives are offered; /ALL allows "
         "fixed disks and loop devices too."},
        {{"/ACCESS=1", "/START=/"},
         TStartProblem::NotRemovable,
         "Drive \"/\" is not removable: only removable drives are offered; /ALL allows fixed "
         "disks and loop devices too."},
        {{"/START=/dev/nothing"}, TStartProblem::NotFound, "Drive \"/dev/nothing\" not found!"},
        {{"/ACCESS=2", "/START=/dev/sda"},
         TStartProblem::NotFound,
         "Drive \"/dev/sda\" not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        refresh(c.arguments);
        EXPECT_EQ(m_flags.startProblem, c.problem);
        ASSERT_EQ(m_outcome.errors.size(), 1u);
        EXPECT_EQ(m_outcome.errors[0].first, c.message);
        EXPECT_EQ(m_outcome.starts, 0);
    }
    // Calls made for the rows above must not count; only the refresh with /ALL is measured here.
    collected = 0;
    refresh({"/ALL", "/START=/dev/sda1"});
    EXPECT_EQ(m_outcome.starts, 1);
    EXPECT_EQ(collected, 0);
}

// A refresh the user asks for keeps what the user set; /START still applies.
TEST_F(CommandLineTest, UsersRefreshKeepsTheUsersOptions) {
    // /ACTION=0 is the read test. The same switches serve all three refreshes, so any difference
    // in the results comes from the scope or from what the user changed in between.
    const TSwitches switches({"/ACCESS=1", "/ACTION=0", "/START=/dev/sdb1", "/SURE"});
    RefreshDeviceLists(switches, m_rules, m_lists, m_flags, Hooks());
    EXPECT_EQ(m_outcome.starts, 1);
    // The access goes first because changing it selects an action anew and would discard Erase.
    m_rules.SelectAccess(TAccessType::Physical);
    m_rules.SelectAction(TAction::Erase);
    m_rules.SelectTestLength(tlManual);
    m_rules.SetCycles(7);
    m_rules.SelectPattern(3);
    m_rules.SetKeepData(false);
    // Cleared by hand to show that /SURE is applied again even when the user's options are kept.
    m_flags.skipConfirmation = false;

    RefreshDeviceLists(switches, m_rules, m_lists, m_flags, Hooks(), TApplyScope::KeepUserOptions);
    EXPECT_EQ(m_rules.Access(), TAccessType::Physical);
    EXPECT_EQ(m_rules.Action(), TAction::Erase);
    EXPECT_EQ(m_rules.TestLength(), tlManual);
    EXPECT_EQ(m_rules.Cycles(), 7);
    EXPECT_EQ(m_rules.PatternIndex(), 3);
    EXPECT_FALSE(m_rules.KeepData());
    EXPECT_TRUE(m_flags.skipConfirmation);
    // /START names a volume, which the device page does not hold.
    EXPECT_EQ(m_outcome.errors.size(), 1u);

    // At start-up and after a replug the switches apply again.
    RefreshDeviceLists(switches, m_rules, m_lists, m_flags, Hooks());
    // The user's choices are gone: access and action follow the switches, and the cycles return to
    // 1 although no /TESTCOUNT was given.
    EXPECT_EQ(m_rules.Access(), TAccessType::Logical);
    EXPECT_EQ(m_rules.Action(), TAction::ReadTest);
    EXPECT_EQ(m_rules.Cycles(), 1);
    EXPECT_TRUE(m_rules.KeepData()) << "no /DESTRUCTIVE: the probe keeps the data";
}

TEST_F(CommandLineTest, QuitOnlyTogetherWithAStart) {
    Refresh({"/ACCESS=2", "/START=sdb", "/QUIT"});
    EXPECT_EQ(m_outcome.starts, 1);
    EXPECT_TRUE(m_flags.quitAfterRun);
    // A refresh during the run (start disabled) selects again but starts nothing and
    // clears the quit flag.
    m_rules.SetRunning(true);
    Refresh({"/ACCESS=2", "/START=sdb", "/QUIT"});
    // Still 1 because the outcome carries over: the refresh during the run added no start.
    EXPECT_EQ(m_outcome.starts, 1);
    EXPECT_FALSE(m_flags.quitAfterRun);
    EXPECT_TRUE(m_outcome.errors.empty());
}

TEST_F(CommandLineTest, StartNotFound) {
    // /dev/sdb1 is on the drive page but not on the device page, and only the page selected by the
    // access type is searched. /media/user is the parent of a mount point and must not match
    // /media/user/STICK.
    const std::vector<std::string> arguments[] = {
        {"/START=X"},
        {"/START=/dev/sde"},
        {"/ACCESS=2", "/START=/dev/sdb1"},           // a volume is not a disk
        {"/ACCESS=2", "/START=/dev/null", "/QUIT"},  // not a regular file: no image
        {"/START=/media/user"},                      // a prefix names nothing
    };
    for (const auto& args : arguments) {
        m_rules = TOptionRules();
        m_outcome = {};
        Refresh(args);
        // "/START=" is 7 characters long, so substr(7) leaves the name: "/START=X" gives "X".
        // Where /QUIT comes last, the start switch is the argument before it, at index 1.
        const std::string name = args.back() == "/QUIT" ? args[1].substr(7) : args.back().substr(7);
        ASSERT_EQ(m_outcome.errors.size(), 1u) << name;
        EXPECT_EQ(m_outcome.errors[0].first, "Drive \"" + name + "\" not found!");
        EXPECT_EQ(m_outcome.errors[0].second, "Error");
        EXPECT_EQ(m_outcome.starts, 0);
        EXPECT_FALSE(m_flags.quitAfterRun);
        // No other entry stands in for the one asked for, and "Start!" waits for a choice.
        EXPECT_EQ(SelectedOnPage(), "<none>") << name;
        EXPECT_FALSE(m_rules.StartEnabled()) << name;
    }
    // The user's own choice survives the user's refresh.
    m_rules = TOptionRules();
    Refresh({"/ACCESS=2", "/START=/dev/sde"});
    // The failed /START left nothing selected. The choice is made on the list itself, so the rules
    // are then brought into line with it before the refresh.
    m_lists.Devices().Select(0);
    FollowAccessAndLists(m_rules, m_lists);
    const std::string chosen = SelectedOnPage();
    RefreshDeviceLists(TSwitches({"/ACCESS=2", "/START=/dev/sde"}), m_rules, m_lists, m_flags,
                       Hooks(), TApplyScope::KeepUserOptions);
    // The same missing /dev/sde that cleared the selection in the loop must leave it alone when
    // the user's options are kept.
    EXPECT_EQ(SelectedOnPage(), chosen);
    EXPECT_TRUE(m_rules.StartEnabled());
}

TEST_F(CommandLineTest, ImageFileBecomesItsOwnDeviceEntry) {
    testing::TempDir dir;
    const std::string image = dir.File("card.img");
    testing::CreateFile(image, 2 * kMB, 0, true);

    // No /ACCESS is given, so the drive page is searched, and a path to a regular file is an error
    // there.
    Refresh({"/START=" + image});
    ASSERT_EQ(m_outcome.errors.size(), 1u) << "image files are for the device page only";

    m_outcome = {};
    Refresh({"/ACCESS=2", "/START=" + image, "/SURE"});
    EXPECT_TRUE(m_outcome.errors.empty());
    EXPECT_EQ(m_outcome.starts, 1);
    EXPECT_EQ(SelectedOnPage(), image + " - [FILE; 2.00 MB]");
    // The entry's device is the image's own path, not a node under /dev.
    EXPECT_EQ(m_lists.Devices().SelectedItem()->device, image);
    // Three disks from FakeSources plus the image.
    EXPECT_EQ(m_lists.Devices().Count(), 4);

    // The repeated refresh must find or rebuild the image entry, not append a second one, which
    // would make the count 5.
    Refresh({"/ACCESS=2", "/START=" + image, "/SURE"});
    EXPECT_EQ(m_lists.Devices().Count(), 4) << "one entry, also after a refresh";
}

}  // namespace
}  // namespace drovask
