/*
 * Builds the console's /ACTION help entry and its refusal text for temporary files by walking the
 * action table. The help joins the rows into one text, which is split into words and wrapped into
 * a fixed column. The refusal collects the actions, or single capacity modes, that need no device
 * and joins them into a sentence. Both take an action's wording from SentenceName and its number
 * from IndexOf, so they agree on how an action is called.
 */
#include "cli/action_help.h"

#include <cctype>
#include <vector>

namespace drovask {

namespace {

// The help's lines are no longer than this, its switches' texts start in this column.
constexpr std::size_t kHelpWidth = 79;
const std::string kHelpIndent(16, ' ');

bool IsNumber(const std::string& word) {
    if (word.empty())
        return false;
    for (const char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The words of text, a number kept with the word after it ("2 low").
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        // For "2 low level" the 2 is stored first, then low joins it as "2 low"; that is no longer
        // a number, so level starts a new word. A line break therefore cannot part an action's
        // number from its name.
        if (!words.empty() && IsNumber(words.back()))
            words.back() += " " + word;
        else if (!word.empty())
            words.push_back(word);
        at = end + 1;
    }
    return words;
}

// A switch's entry of the help: the switch, then its text wrapped in the text column.
std::string HelpEntry(const std::string& switchName, const std::string& text) {
    std::string line = "  " + switchName;
    // The switch with its two leading spaces must fit in the indent, as the unsigned subtraction
    // would wrap otherwise. "/ACTION=n" takes 11 columns and gets 5 spaces.
    line += std::string(kHelpIndent.size() - line.size(), ' ');
    std::string entry;
    bool lineEmpty = true;
    for (const std::string& word : Words(text)) {
        // The 1 is the space before the word. A word too long for the column still goes on a line
        // of its own, because an empty line is never broken.
        if (!lineEmpty && line.size() + 1 + word.size() > kHelpWidth) {
            entry += line + "\n";
            line = kHelpIndent;
            lineEmpty = true;
        }
        line += (lineEmpty ? "" : " ") + word;
        lineEmpty = false;
    }
    return entry + line + "\n";
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::string SentenceName(const TActionRow& row) {
    std::string name = row.caption;
    if (!name.empty())
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

bool OnlyOnWholeDisk(const TActionRow& row) {
    return !row.offeredOn.tempFile && !row.offeredOn.logical;
}

std::string ActionSwitchHelp() {
    std::string text;
    for (const TActionRow& row : kActions) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(IndexOf(row.action)) + " " + SentenceName(row);
        if (IndexOf(row.action) == 0)
            text += " (the default)";
        if (OnlyOnWholeDisk(row))
            text += " (/ACCESS=2 only)";
        text += row.consoleNote;
    }
    return HelpEntry("/ACTION=n", text);
}

std::string TempFileRefusal() {
    std::vector<std::string> runs;
    for (const TActionRow& row : kActions) {
        if (!row.offeredOn.Has(TAccessType::TempFile))
            continue;
        const std::string action = "/ACTION=" + std::to_string(IndexOf(row.action));
        std::vector<const TCapacityModeRow*> modes;
        if (row.variants == TVariantChoice::CapacityModes)
            for (const TCapacityModeRow& mode : kCapacityModes)
                if (!mode.needsDevice)
                    modes.push_back(&mode);
        // Names the action without a /PATTERN when it has no modes to tell apart or when every
        // capacity mode runs without a device.
        if (modes.empty() || modes.size() == std::size(kCapacityModes)) {
            runs.push_back("the " + SentenceName(row) + " (" + action + ")");
            continue;
        }
        for (const TCapacityModeRow* mode : modes)
            runs.push_back("the " + SentenceName(row) + "'s " + mode->name + " (" + action +
                           " /PATTERN=" + std::to_string(IndexOf(mode->mode)) + ")");
    }
    return "With /ACCESS=0 only " + Listed(runs) +
           " can run; the other actions need /ACCESS=1 or /ACCESS=2.";
}

}  // namespace drovask
