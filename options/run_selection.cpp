/*
 * Turns the option model, the two lists and the run flags into the settings of one run, and the
 * lists into plain lines of text. MakeRunOptions reads the model through its getters, so whatever
 * the model has already adjusted, such as the capacity mode on the temporary file, arrives here
 * adjusted. Nothing is changed in the sources, and the result holds the state at the time of the
 * call.
 */
#include "options/run_selection.h"

#include <cctype>

namespace drovask {

namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    // The subtraction below is unsigned and would wrap for a text shorter than the suffix.
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    }
    return true;
}

// Two results are codes, not counts: 0 stands for the continuous length and -1 for running until
// an error. Manual gives the cycles field, 1 to 9999.
int32_t PassCount(const TOptionRules& rules) {
    if (!rules.TestLengthEnabled(rules.TestLength()))
        return 1;
    switch (rules.TestLength()) {
        case tlContinuous:
            return 0;
        case tlManual:
            return rules.Cycles();
        case tlTillError:
            return -1;
        default:
            return 1;
    }
}

}  // namespace

TRunOptions MakeRunOptions(const TOptionRules& rules, const TDeviceLists& lists,
                           const TRunFlags& flags) {
    TRunOptions options;
    options.access = rules.Access();
    options.action = rules.Action();
    options.variant = rules.Variant();
    options.capacityMode = rules.CapacityMode();
    options.keepData = rules.KeepData();
    options.patternByte = PatternByteFromText(rules.PatternText());
    options.passCount = PassCount(rules);
    const TChoiceList& list = rules.Page() == dpDrives ? lists.Drives() : lists.Devices();
    if (const TChoiceItem* item = list.SelectedItem()) {
        if (options.access == TAccessType::TempFile && !item->mountPoint.empty())
            options.target = item->mountPoint;
        else
            options.target = item->device;
    }
    options.imageFile = flags.imageFileName;
    // Only the end of the name decides, in any letter case: "disk.ZIM" is compressed,
    // "disk.zim.img" and an empty name are not.
    options.compressed = EndsWithIgnoringCase(flags.imageFileName, ".zim");
    // 0 means no level was given, so the one TRunOptions starts with stays.
    if (flags.compressionLevel != 0)
        options.compressionLevel = flags.compressionLevel;
    options.mapFile = flags.mapFileName;
    options.retries = flags.retries;
    return options;
}

std::vector<std::string> DeviceListLines(const TDeviceLists& lists) {
    std::vector<std::string> lines;
    for (const auto& item : lists.Drives().Items())
        lines.push_back(item.text);
    for (const auto& item : lists.Devices().Items())
        lines.push_back(item.text);
    return lines;
}

}  // namespace drovask
