/*
 * Decides whether the switches of a console run fit together, and puts the refusal into words when
 * they do not. ParseCliOptions first has CheckSwitchValues look at the switches by themselves,
 * then tests their combinations in one chain, with ParseNewPartition for the partition type and
 * ForeignSwitch for switches that the action has no use for. An empty usageError in its result
 * means that no objection was found. MismatchWithSwitches is for afterwards: it compares the
 * options chosen for the run with the same switches. Both read a missing number switch as 0.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>

#include "cli/action_help.h"
#include "cli/switch_check.h"
#include "images/image_kind.h"
#include "platform/text_trim.h"

namespace drovask {

namespace {

std::string Upper(std::string text) {
    // toupper takes only EOF and the values of an unsigned char: without the inner cast a byte
    // above 0x7F would be negative where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "/ACTION=0 (read stability test)": how a refusal names the action given.
std::string ActionGiven(const TActionRow& row) {
    // IndexOf has to undo ActionAt here, or the refusal would show another number than the one the
    // user typed.
    return "/ACTION=" + std::to_string(IndexOf(row.action)) + " (" + SentenceName(row) + ")";
}

// A switch that the action has no use for: taken without a word, it would let the user
// believe in a run (an image, a pattern, a number of passes) that does not happen.
std::string ForeignSwitch(const TSwitches& switches, const TActionRow& row) {
    // A missing /PATTERN counts as 0, so /DELAYED with a bare /ACTION=1 is refused below: only
    // patterns 2 and 3 use that byte.
    const int pattern = switches.SwitchInt("/PATTERN", 1, 0);
    if (switches.SwitchPresent("/FILE") && !row.needsImageFile)
        return "/FILE belongs to the save and the load of an image (/ACTION=3, /ACTION=4); " +
               ActionGiven(row) + " uses no image file.";
    if (switches.SwitchPresent("/PATTERN") && row.variants == TVariantChoice::None)
        return "/PATTERN belongs to the write and read test (/ACTION=1) and the capacity check "
               "(/ACTION=6); " +
               ActionGiven(row) + " has no pattern or mode to choose.";
    if (switches.SwitchPresent("/DELAYED") &&
        !(row.action == TAction::WriteTest && (pattern == 2 || pattern == 3)))
        return "/DELAYED belongs to the delayed write and its verify (/ACTION=1 /PATTERN=2 or "
               "/PATTERN=3): it is their pattern byte; " +
               ActionGiven(row) + " does not use it.";
    // Whether the write test repeats depends on its variant: /ACTION=1 /TESTCOUNT=5 is accepted
    // with pattern 0, while /PATTERN=2 makes it a single run and the count is refused. SmallSet
    // fills in only for a number that has no variant.
    const TPatternVariant variant = VariantAt(pattern).value_or(TPatternVariant::SmallSet);
    for (const char* name : {"/TESTLEN", "/TESTCOUNT"})
        if (switches.SwitchPresent(name) && !RepeatsByTestLength(row.action, variant))
            return std::string(name) +
                   " belongs to the runs that go pass after pass (/ACTION=0, /ACTION=1 with "
                   "/PATTERN=0 or 1, /ACTION=5); " +
                   ActionGiven(row) + " runs once.";
    // Empty means no objection to the five switches tested here; the others are judged by the
    // chain in ParseCliOptions.
    return {};
}

}  // namespace

// "fat32 , active" becomes "FAT32 , ACTIVE", is split at the comma, trimmed on both sides and
// gives 0x0B with active set. systemId is written only on a match, but active may already be true
// when the result is false, so neither may be used then.
bool ParseNewPartition(const std::string& value, uint8_t& systemId, bool& active) {
    std::string type = Upper(TrimBlanks(value));
    active = false;
    // The split is at the first comma, and ACTIVE must be all that follows it: "FAT32," and
    // "FAT32,ACTIVE,X" both fail.
    const size_t comma = type.find(',');
    if (comma != std::string::npos) {
        if (TrimBlanks(type.substr(comma + 1)) != "ACTIVE")
            return false;
        active = true;
        type = TrimBlanks(type.substr(0, comma));
    }
    const struct {
        const char* name;
        uint8_t id;
    } kTypes[] = {{"FAT16", 0x06}, {"FAT32", 0x0B}, {"FAT32LBA", 0x0C}, {"FAT16LBA", 0x0E}};
    // Whole names are compared, so FAT32 cannot match FAT32LBA whatever the order of the table.
    // The refusal in ParseCliOptions lists the same four names and has to change with them.
    for (const auto& known : kTypes) {
        if (type == known.name) {
            systemId = known.id;
            return true;
        }
    }
    return false;
}

TCliOptions ParseCliOptions(const TSwitches& switches) {
    TCliOptions options;
    options.showHelp = switches.SwitchPresent("--help") || switches.SwitchPresent("-h") ||
                       switches.SwitchPresent("/?");
    options.demo = switches.SwitchPresent("--demo");
    options.list = switches.SwitchPresent("--list");
    options.langKeys = switches.SwitchPresent("--lang-keys");
    options.showVersion = switches.SwitchPresent("--version");
    // These three need nothing from the other switches and answer even beside a wrong value:
    // --help /ACTION=x still leaves usageError empty.
    if (options.showHelp || options.langKeys || options.showVersion)
        return options;
    options.usageError = CheckSwitchValues(switches);
    // --demo and --list are held to valid values but skip the combinations, among them the demand
    // for /START at the end of the chain.
    if (!options.usageError.empty() || options.demo || options.list)
        return options;

    // The values are in range now, so the defaults below never stand in for them.
    const TAccessType access = *AccessAt(switches.SwitchInt("/ACCESS", 1, 0));
    // Taken out of the optional without a test, which is why CheckSwitchValues must run first: it
    // holds the number between 0 and kActionCount - 1.
    const TAction action = *ActionAt(switches.SwitchInt("/ACTION", 1, 0));
    const TActionRow& row = RowOf(action);
    const bool capacityModes = row.variants == TVariantChoice::CapacityModes;
    // Kept as an optional, because the value check allows /PATTERN up to 3 for the sake of the
    // write test; a number without a capacity mode is refused in the chain.
    const auto capacityMode = CapacityModeAt(switches.SwitchInt("/PATTERN", 1, 0));
    // Set before /NEWPART is looked at. The chain refuses /ALIGN alone, so with an empty
    // usageError newAligned implies an accepted /NEWPART.
    options.newAligned = switches.SwitchPresent("/ALIGN");
    // In one chain the user gets the first objection only, and the order counts. /NEWPART is
    // parsed only where the action allows it, and that condition also fills newSystemId and
    // newActive. The test for an empty capacityMode must stand before those that dereference it.
    // /ACCESS=0 /ACTION=6 without /PATTERN reads as mode 0, the fast probe, and is refused because
    // that needs a device. A missing /START comes last, so a wrong combination is named before a
    // missing target.
    if (OnlyOnWholeDisk(row) && access != TAccessType::Physical)
        options.usageError = "/ACTION=" + std::to_string(IndexOf(action)) + " (" +
                             SentenceName(row) + ") works on a whole disk only: /ACCESS=2.";
    else if (switches.SwitchPresent("/NEWPART") && action != TAction::PartEdit &&
             !(capacityModes && access == TAccessType::Physical))
        options.usageError =
            "/NEWPART belongs to /ACTION=2 (low level initialization), or to the capacity "
            "check of a whole disk (/ACCESS=2 /ACTION=6).";
    else if (switches.SwitchPresent("/NEWPART") &&
             !ParseNewPartition(switches.SwitchText("/NEWPART", 1, ""), options.newSystemId,
                                options.newActive))
        options.usageError =
            "/NEWPART must be FAT16, FAT32, FAT32LBA or FAT16LBA, optionally followed by "
            "\",ACTIVE\".";
    else if (switches.SwitchPresent("/ALIGN") && !switches.SwitchPresent("/NEWPART"))
        options.usageError = "/ALIGN=1M belongs to /NEWPART: it lays out the new partition.";
    else if (capacityModes && !capacityMode)
        options.usageError =
            "The capacity check (/ACTION=6) takes /PATTERN=0 (fast probe) or /PATTERN=1 "
            "(full test).";
    else if (capacityModes && access == TAccessType::TempFile && RowOf(*capacityMode).needsDevice)
        options.usageError =
            "With /ACCESS=0 the capacity check runs as the full test only (/PATTERN=1); the "
            "fast probe needs /ACCESS=1 or /ACCESS=2.";
    else if (!Offers(action, access))  // on a device every action runs but the whole disk's
        options.usageError = TempFileRefusal();
    else if (switches.SwitchPresent("/DESTRUCTIVE") && !row.keepsDataChoice &&
             !(capacityModes && capacityMode == TCapacityMode::Probe))
        options.usageError =
            "/DESTRUCTIVE belongs to the capacity probe (/ACTION=6 /PATTERN=0) and the speed "
            "check (/ACTION=7): it skips the backup of the sectors they overwrite.";
    else if ((switches.SwitchPresent("/MAPFILE") || switches.SwitchPresent("/RETRIES")) &&
             action != TAction::Save)
        options.usageError =
            "/MAPFILE and /RETRIES belong to the save (/ACTION=3): they rescue what a failing "
            "device still gives.";
    else if (switches.SwitchPresent("/MAPFILE") &&
             TrimBlanks(switches.SwitchText("/MAPFILE", 1, "")).empty())
        options.usageError = "/MAPFILE needs the map file: /MAPFILE=path.";
    // Taken without a word, these would let a user believe in a compressed image or a
    // timing that the run does not have.
    else if (switches.SwitchPresent("/LEVEL") &&
             !(action == TAction::Save &&
               IsCompressedImageName(TrimBlanks(switches.SwitchText("/FILE", 1, "")))))
        options.usageError =
            "/LEVEL belongs to the save of a compressed image (/ACTION=3 /FILE=NAME.zim): a raw "
            "image is not compressed.";
    else if (switches.SwitchPresent("/RANDOMMS") && action != TAction::SpeedCheck)
        options.usageError =
            "/RANDOMMS belongs to the speed check (/ACTION=7): it sets how long each of its "
            "random phases runs.";
    else if (const std::string foreign = ForeignSwitch(switches, row); !foreign.empty())
        options.usageError = foreign;
    else if (row.needsImageFile && TrimBlanks(switches.SwitchText("/FILE", 1, "")).empty())
        options.usageError = "Save and load image need the image file: /FILE=path.";
    else if (TrimBlanks(switches.SwitchText("/START", 1, "")).empty())
        options.usageError =
            "No target: name one with /START (drovask-cli --list shows them), or run the "
            "demonstration with --demo.";
    return options;
}

// Access is compared first, since the later messages name it as the reason. A switch left out
// counts as 0: if access 1 was chosen and /ACCESS not given, the answer is "/ACCESS=0 is not
// available here."
std::string MismatchWithSwitches(const TSwitches& switches, const TRunOptions& chosen) {
    const std::string access = std::to_string(IndexOf(chosen.access));
    if (IndexOf(chosen.access) != switches.SwitchInt("/ACCESS", 1, 0))
        return "/ACCESS=" + std::to_string(switches.SwitchInt("/ACCESS", 1, 0)) +
               " is not available here.";
    if (IndexOf(chosen.action) != switches.SwitchInt("/ACTION", 1, 0))
        return "/ACTION=" + std::to_string(switches.SwitchInt("/ACTION", 1, 0)) +
               " is not available with /ACCESS=" + access + ".";
    const int pattern = switches.SwitchInt("/PATTERN", 1, 0);
    // Starts equal to the switch, so an action without variants leaves the comparison below with
    // nothing to report.
    int chosenPattern = pattern;
    // The action decides which chosen field answers to /PATTERN. With /ACTION=6 /PATTERN=1 and a
    // chosen capacityMode of index 0, 0 differs from 1 and the pattern is reported.
    switch (RowOf(chosen.action).variants) {
        case TVariantChoice::PatternVariants:
            chosenPattern = IndexOf(chosen.variant);
            break;
        case TVariantChoice::CapacityModes:
            chosenPattern = IndexOf(chosen.capacityMode);
            break;
        case TVariantChoice::None:
            break;
    }
    if (chosenPattern != pattern)
        return "/PATTERN=" + std::to_string(pattern) + " is not available with /ACCESS=" + access +
               ".";
    return {};
}

}  // namespace drovask
