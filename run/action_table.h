#pragma once
// The actions of a run, one row each, with the access types and the variants they
// offer. The option rules, the console's checks, the window's list and the run driver
// read these rows; what runs an action is its function in run/action_runners.cpp, in
// the same order. The header holds data only (no engine header but the variant's
// numbers and the keyed texts), so the options layer reads it without the run driver.
//
// An action's texts are its row's: the window's button and hint, its name in the log
// (under a key of its own, as a language may word it apart from the button), and what
// the console's help and refusals say of it.
#include <cstddef>
#include <iterator>
#include <optional>

#include "engine/pattern_variant.h"
#include "run/access_type.h"
#include "text/keyed_text.h"

namespace drovask {

// Numbered as /ACTION and the window's list number them.
enum class TAction {
    ReadTest = 0,
    WriteTest = 1,
    PartEdit = 2,
    Save = 3,
    Load = 4,
    Erase = 5,
    Capacity = 6,
    SpeedCheck = 7,
};

// The two variants of the capacity check, numbered as /PATTERN numbers them for it.
enum class TCapacityMode { Probe = 0, FullTest = 1 };

// Which variants an action offers below its button.
enum class TVariantChoice { None, PatternVariants, CapacityModes };

// How the target is opened.
enum class TTargetOpen {
    Read,
    ReadWrite,  // a pattern variant that does not write opens it for reading
    // For reading: the action asks before it writes and opens the target again for
    // writing after "Yes".
    ReadWriteAfterQuestion,
};

// A set of access types.
struct TAccessSet {
    bool tempFile, logical, physical;
    constexpr bool Has(TAccessType access) const {
        return access == TAccessType::TempFile  ? tempFile
               : access == TAccessType::Logical ? logical
                                                : physical;
    }
};

constexpr TAccessSet kAllAccessTypes{true, true, true};
constexpr TAccessSet kDevicesOnly{false, true, true};
constexpr TAccessSet kWholeDiskOnly{false, false, true};

struct TActionRow {
    TAction action;        // its place in the table is its number
    const char* key;       // the window's button, which names its texts in a language
    const char* caption;   // the button's English text
    const char* hint;      // the button's English hint
    TKeyedText logName;    // its name in the log: "Read stability test (one full pass) of ..."
    TAccessSet offeredOn;  // the access types that offer it
    TTargetOpen open = TTargetOpen::ReadWrite;       // how the target is opened
    TVariantChoice variants = TVariantChoice::None;  // the variants below its button
    bool reads = false;                              // shows the read speed
    bool writes = false;                             // shows the write speed
    bool timed = true;                               // shows the elapsed and remaining time
    bool destroysData = false;                       // overwrites a device, so "Start!" asks first
    bool repeatsByTestLength = false;                // runs pass after pass by the test length
    bool keepsTempFile = false;                      // the temporary file stays after the run
    bool needsImageFile = false;                     // works on an image file beside the target
    // Offers to keep the device's data (read before it is written and put back after;
    // /DESTRUCTIVE skips that). The capacity check offers it in its fast probe only.
    bool keepsDataChoice = false;
    // What the console's help adds after its name and access types, from ": ".
    const char* consoleNote = "";
};

constexpr TActionRow kActions[] = {
    {.action = TAction::ReadTest,
     .key = "rbReadTest",
     .caption = "Read stability test",
     .hint = "Read all data few times with verification of CRC given on the first pass "
             "(index: 0)",
     .logName = TKeyedText{"tstActionReadTest", "Read stability test"},
     .offeredOn = kDevicesOnly,
     .open = TTargetOpen::Read,
     .reads = true,
     .repeatsByTestLength = true},
    {.action = TAction::WriteTest,
     .key = "rbWriteTest",
     .caption = "Write and read test",
     .hint = "Write test patterns and verification of read data (index: 1)",
     .logName = TKeyedText{"tstActionWriteTest", "Write and read test"},
     .offeredOn = kAllAccessTypes,
     .variants = TVariantChoice::PatternVariants,
     .reads = true,
     .writes = true,
     .destroysData = true,
     .repeatsByTestLength = true},
    {.action = TAction::PartEdit,
     .key = "rbPartEdit",
     .caption = "Low level initialization",
     .hint = "Edit partition information of the selected device (index: 2)",
     .logName = TKeyedText{"tstActionPartEdit", "Low level initialization"},
     .offeredOn = kWholeDiskOnly,
     .open = TTargetOpen::ReadWriteAfterQuestion,
     .timed = false,
     .destroysData = false,  // its own question asks before the table is replaced
     .consoleNote = ": list the partition table, or replace it with /NEWPART"},
    {.action = TAction::Save,
     .key = "rbSave",
     .caption = "Save image",
     .hint = "Save full binary image of selected partition or device to the file (index: 3)",
     .logName = TKeyedText{"tstActionSave", "Save image"},
     .offeredOn = kDevicesOnly,
     .open = TTargetOpen::Read,
     .reads = true,
     .needsImageFile = true},
    {.action = TAction::Load,
     .key = "rbLoad",
     .caption = "Load image",
     .hint = "Write previosly saved  binary image to the selected partition or device (index: "
             "4)",
     .logName = TKeyedText{"tstActionLoad", "Load image"},
     .offeredOn = kDevicesOnly,
     .writes = true,
     .destroysData = true,
     .needsImageFile = true},
    {.action = TAction::Erase,
     .key = "rbErase",
     .caption = "Full erase",
     .hint = "Erase all drive surface (index: 5)",
     .logName = TKeyedText{"tstActionErase", "Full erase"},
     .offeredOn = kDevicesOnly,
     .writes = true,
     .destroysData = true,
     .repeatsByTestLength = true},
    {.action = TAction::Capacity,
     .key = "rbCapacity",
     .caption = "Capacity check",
     .hint = "Find out whether the device holds as much as it announces (index: 6)",
     .logName = TKeyedText{"tstActionCapacity", "Capacity check"},
     .offeredOn = kAllAccessTypes,
     .variants = TVariantChoice::CapacityModes,
     .reads = true,
     .writes = true,
     .destroysData = true},
    {.action = TAction::SpeedCheck,
     .key = "rbSpeedCheck",
     .caption = "Speed check",
     .hint = "Measures sequential and random speeds in about a minute and tells which card "
             "classes they meet (index: 7)",
     .logName = TKeyedText{"tstActionSpeedCheck", "Speed check"},
     .offeredOn = kAllAccessTypes,
     .reads = true,
     .writes = true,
     .destroysData = true,
     .keepsDataChoice = true,
     .consoleNote = ": sequential and random speeds and the card classes they meet"},
};

struct TPatternVariantRow {
    TPatternVariant variant;
    const char* key;
    const char* caption;
    const char* hint;
    bool writes = true;               // a variant that does not write destroys nothing
    bool verifies = true;             // reads back
    bool repeatsByTestLength = true;  // a delayed write writes once and keeps its file
    bool keepsTempFile = false;
};

constexpr TPatternVariantRow kPatternVariants[] = {
    {.variant = TPatternVariant::SmallSet,
     .key = "rbSmallPattern",
     .caption = "Small pattern set",
     .hint = "Use two test patterns: 55h, AAh (index: 0)"},
    {.variant = TPatternVariant::FullSet,
     .key = "rbFullPattern",
     .caption = "Full pattern set",
     .hint = "Use 18 patterns: 8 of \"walking one\", 8 of \"walking zero\", 55h, AAh (index: 1)"},
    {.variant = TPatternVariant::DelayedWrite,
     .key = "rbDelayedWrite",
     .caption = "Write pattern",
     .hint = "Only write pattern (index: 2)",
     .verifies = false,
     .repeatsByTestLength = false,
     .keepsTempFile = true},
    {.variant = TPatternVariant::DelayedVerify,
     .key = "rbDelayedVerify",
     .caption = "Verify pattern",
     .hint = "Only verify pattern (index: 3)",
     .writes = false},
};

struct TCapacityModeRow {
    TCapacityMode mode;
    const char* key;
    const char* caption;
    const char* hint;
    bool needsDevice;  // searches by the device's own addresses, which a file does not have
    const char* name;  // as the console's sentences name it
};

constexpr TCapacityModeRow kCapacityModes[] = {
    {.mode = TCapacityMode::Probe,
     .key = "rbCapProbe",
     .caption = "Fast probe, keeps the data",
     .hint = "Writes a few tagged sectors, finds the real capacity in seconds and puts the data "
             "back (index: 0)",
     .needsDevice = true,
     .name = "fast probe"},
    {.mode = TCapacityMode::FullTest,
     .key = "rbCapFullTest",
     .caption = "Full test, destroys the data",
     .hint = "Writes every sector with its own tag and reads all back (index: 1)",
     .needsDevice = false,
     .name = "full test"},
};

constexpr int kAccessTypeCount = 3;
constexpr int kActionCount = static_cast<int>(std::size(kActions));
constexpr int kVariantCount = static_cast<int>(std::size(kPatternVariants));
constexpr int kCapacityModeCount = static_cast<int>(std::size(kCapacityModes));

constexpr int IndexOf(TAccessType access) {
    return static_cast<int>(access);
}
constexpr int IndexOf(TAction action) {
    return static_cast<int>(action);
}
constexpr int IndexOf(TPatternVariant variant) {
    return static_cast<int>(variant);
}
constexpr int IndexOf(TCapacityMode mode) {
    return static_cast<int>(mode);
}

// The value that a switch or a button's place names; nothing outside the table.
constexpr std::optional<TAccessType> AccessAt(int index) {
    if (index < 0 || index >= kAccessTypeCount)
        return std::nullopt;
    return static_cast<TAccessType>(index);
}
constexpr std::optional<TAction> ActionAt(int index) {
    if (index < 0 || index >= kActionCount)
        return std::nullopt;
    return kActions[static_cast<std::size_t>(index)].action;
}
constexpr std::optional<TPatternVariant> VariantAt(int index) {
    if (index < 0 || index >= kVariantCount)
        return std::nullopt;
    return kPatternVariants[static_cast<std::size_t>(index)].variant;
}
constexpr std::optional<TCapacityMode> CapacityModeAt(int index) {
    if (index < 0 || index >= kCapacityModeCount)
        return std::nullopt;
    return kCapacityModes[static_cast<std::size_t>(index)].mode;
}

constexpr const TActionRow& RowOf(TAction action) {
    return kActions[static_cast<std::size_t>(action)];
}
constexpr const TPatternVariantRow& RowOf(TPatternVariant variant) {
    return kPatternVariants[static_cast<std::size_t>(variant)];
}
constexpr const TCapacityModeRow& RowOf(TCapacityMode mode) {
    return kCapacityModes[static_cast<std::size_t>(mode)];
}

constexpr bool Offers(TAction action, TAccessType access) {
    return RowOf(action).offeredOn.Has(access);
}

// The properties of an action as its variant changes them.
constexpr bool DestroysData(TAction action, TPatternVariant variant) {
    const TActionRow& row = RowOf(action);
    if (row.variants == TVariantChoice::PatternVariants)
        return row.destroysData && RowOf(variant).writes;
    return row.destroysData;
}
constexpr bool ShowsReadSpeed(TAction action, TPatternVariant variant) {
    const TActionRow& row = RowOf(action);
    if (row.variants == TVariantChoice::PatternVariants)
        return row.reads && RowOf(variant).verifies;
    return row.reads;
}
constexpr bool ShowsWriteSpeed(TAction action, TPatternVariant variant) {
    const TActionRow& row = RowOf(action);
    if (row.variants == TVariantChoice::PatternVariants)
        return row.writes && RowOf(variant).writes;
    return row.writes;
}
constexpr bool RepeatsByTestLength(TAction action, TPatternVariant variant) {
    const TActionRow& row = RowOf(action);
    if (row.variants == TVariantChoice::PatternVariants)
        return row.repeatsByTestLength && RowOf(variant).repeatsByTestLength;
    return row.repeatsByTestLength;
}
constexpr bool KeepsTempFile(TAction action, TPatternVariant variant) {
    const TActionRow& row = RowOf(action);
    if (row.variants == TVariantChoice::PatternVariants)
        return row.keepsTempFile || RowOf(variant).keepsTempFile;
    return row.keepsTempFile;
}
// For writing unless the action only reads, or its variant writes nothing, or it asks
// before it writes and opens the target again for writing after "Yes".
constexpr bool OpensForWriting(TAction action, TPatternVariant variant) {
    switch (RowOf(action).open) {
        case TTargetOpen::Read:
        case TTargetOpen::ReadWriteAfterQuestion:
            return false;
        case TTargetOpen::ReadWrite:
            break;
    }
    return RowOf(action).variants != TVariantChoice::PatternVariants || RowOf(variant).writes;
}
// Whether the run may write to its target, at its start or after its question: an
// action that asks first writes nothing when it only lists (onlyLists).
constexpr bool MayWriteTarget(TAction action, TPatternVariant variant, bool onlyLists) {
    if (RowOf(action).open == TTargetOpen::ReadWriteAfterQuestion)
        return !onlyLists;
    return OpensForWriting(action, variant);
}

// The first action that the access type offers: where a change of access type lands.
constexpr TAction FirstActionOn(TAccessType access) {
    for (const TActionRow& row : kActions)
        if (row.offeredOn.Has(access))
            return row.action;
    return TAction::WriteTest;
}

// Each row stands at its number, so the switches and the stored settings keep theirs.
constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < std::size(kActions); ++i)
        if (static_cast<std::size_t>(kActions[i].action) != i)
            return false;
    for (std::size_t i = 0; i < std::size(kPatternVariants); ++i)
        if (static_cast<std::size_t>(kPatternVariants[i].variant) != i)
            return false;
    for (std::size_t i = 0; i < std::size(kCapacityModes); ++i)
        if (static_cast<std::size_t>(kCapacityModes[i].mode) != i)
            return false;
    return true;
}
static_assert(RowsInOrder(), "each row of the action tables stands at its number");

// Each row has the texts that the log and the console name it by.
constexpr bool RowsNamed() {
    for (const TActionRow& row : kActions)
        if (!row.logName.key || !*row.logName.key || !row.logName.text || !*row.logName.text)
            return false;
    for (const TCapacityModeRow& row : kCapacityModes)
        if (!row.name || !*row.name)
            return false;
    return true;
}
static_assert(RowsNamed(), "each row of the action tables has its names");

}  // namespace drovask
