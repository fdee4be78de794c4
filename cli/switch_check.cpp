#include "cli/switch_check.h"

#include <optional>

#include "images/zim_format.h"
#include "options/option_rules.h"

namespace drovask {

namespace {

struct TNumberSwitch {
    const char* name;
    int lowest;
    int highest;
    std::string accepts;  // what the message says the switch takes
};

const TNumberSwitch kNumberSwitches[] = {
    {"/ACCESS", 0, kAccessTypeCount - 1,
     "0 (temporary file), 1 (logical drive) or 2 (physical device)"},
    {"/ACTION", 0, kActionCount - 1, "a number from 0 to " + std::to_string(kActionCount - 1)},
    {"/PATTERN", 0, kVariantCount - 1,
     "0 (small pattern set), 1 (full pattern set), 2 (delayed write) or 3 (delayed verify)"},
    {"/TESTLEN", 0, kTestLengthCount - 1,
     "0 (one full pass), 1 (until stopped), 2 (/TESTCOUNT passes) or 3 (until a pass finds "
     "errors)"},
    {"/TESTCOUNT", kMinCycles, kMaxCycles, "a number of passes from 1 to 9999"},
    {"/LEVEL", kZimFastestLevel, kZimLevel,
     "a compression level from 1 (fastest) to 9 (smallest image, the default)"},
    {"/RETRIES", 0, 1000, "a number of rounds from 0 to 1000"},
    {"/RANDOMMS", 100, 600000,
     "a number of milliseconds from 100 to 600000 for each random phase of the speed check"},
};

// Switches that are on by their presence: a value such as /SURE=no would be read as yes.
const char* const kPresenceSwitches[] = {"/SURE",  "/QUIT",     "/ALL",
                                         "/NOWMI", "/NOSCROLL", "/DESTRUCTIVE"};

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The switch as the user gave it, safe to print: control bytes and bytes outside
// ASCII become "?" (no escape sequence reaches the terminal), a long value is cut.
std::string Printable(const std::string& value) {
    constexpr std::size_t kShown = 40;
    std::string shown;
    for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        shown += c < ' ' || c >= 0x7f ? '?' : static_cast<char>(c);
    }
    if (value.size() > kShown)
        shown += "...";
    return shown;
}

std::string AsGiven(const std::string& name, const std::string& value) {
    if (value.empty())
        return name + " without a value";
    return name + "=" + Printable(value);
}

// Every switch and option the console or the window reads (a new switch goes here
// too). Anything else is a typo (/TESTCONT=5 would run one pass) or a word split off
// an unquoted name with a space.
const char* const kKnownSwitches[] = {
    "/ACCESS",  "/ACTION",   "/NEWPART",   "/FILE",       "/PATTERN", "/DESTRUCTIVE",
    "/DELAYED", "/TESTLEN",  "/TESTCOUNT", "/START",      "/ALL",     "/NOWMI",
    "/SURE",    "/NOSCROLL", "/QUIT",      "/LANG",       "/?",       "-h",
    "--help",   "--demo",    "--list",     "--lang-keys", "/LOG",     "/REPORT",
    "/MAPFILE", "/RETRIES",  "/LEVEL",     "/RANDOMMS",   "/ALIGN"};

bool KnownSwitch(const std::string& argument) {
    const std::string name = Upper(argument.substr(0, argument.find_first_of("=:")));
    for (const char* known : kKnownSwitches)
        if (name == Upper(known))
            return true;
    return false;
}

std::string PatternList() {
    std::string list;
    for (const std::string& choice : PatternChoices())
        list += (list.empty() ? "" : ", ") + choice;
    return list;
}

// Only the first of two values would count: /ACTION=1 ... /ACTION=0 would run the write
// test, and a script that appends an override would get the opposite of what it says.
std::string SwitchGivenTwice(const TSwitches& switches) {
    for (const char* name : kKnownSwitches)
        for (int n = 2; const std::optional<std::string> later = switches.FindSwitch(name, n);
             ++n) {
            const std::string first = TrimSwitchText(*switches.FindSwitch(name));
            if (TrimSwitchText(*later) != first)
                return std::string(name) + " is given twice, as " + AsGiven(name, first) + " and " +
                       AsGiven(name, *later) + ": give it once.";
        }
    return {};
}

}  // namespace

std::string CheckSwitchValues(const TSwitches& switches) {
    for (const std::string& argument : switches.Arguments()) {
        const std::string given = TrimSwitchText(argument);
        if (!given.empty() && !KnownSwitch(given))
            return std::string("\"")
                .append(Printable(given))
                .append("\" is not a switch of this program (a name with a space needs quotes).");
    }
    for (const TNumberSwitch& s : kNumberSwitches) {
        const std::optional<std::string> value = switches.FindSwitch(s.name);
        if (!value)
            continue;
        const std::optional<int> number = SwitchIntValue(*value);
        if (!number || *number < s.lowest || *number > s.highest)
            return AsGiven(s.name, *value) + " is refused: " + s.name + " must be " + s.accepts +
                   ".";
    }

    if (const auto delayed = switches.FindSwitch("/DELAYED")) {
        const std::string byte = Upper(TrimSwitchText(*delayed));
        bool listed = false;
        for (const std::string& choice : PatternChoices())
            listed = listed || choice == byte;
        if (!listed)
            return AsGiven("/DELAYED", *delayed) +
                   " is refused: /DELAYED must be one of the pattern bytes " + PatternList() + ".";
    }

    if (const auto align = switches.FindSwitch("/ALIGN");
        align && Upper(TrimSwitchText(*align)) != "1M")
        return AsGiven("/ALIGN", *align) +
               " is refused: /ALIGN=1M starts the new partition at 1 MiB and sizes it in whole "
               "MiB.";

    if (const auto log = switches.FindSwitch("/LOG"); log && TrimSwitchText(*log).empty())
        return "/LOG without a file name is refused: /LOG=file appends the log to file.";

    for (const char* name : kPresenceSwitches) {
        const std::optional<std::string> value = switches.FindSwitch(name);
        if (value && !value->empty())
            return AsGiven(name, *value) + " is refused: " + name +
                   " takes no value; give it alone to turn it on, leave it out to keep it off.";
    }
    return SwitchGivenTwice(switches);
}

}  // namespace drovask
