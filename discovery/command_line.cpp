/*
 * Turns the switches into option settings, a selected target and, where /START finds one, a queued
 * run. RefreshDeviceLists refills the lists, gives their counts to the rules and then applies all
 * switches anew. ApplyStart runs after the options are taken, because the page picks the list it
 * searches and StartEnabled decides whether the run is queued.
 */
#include "discovery/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "engine/safe_format.h"
#include "engine/translate.h"

namespace drovask {

namespace {

std::string Trim(const std::string& text) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "/media/stick/" and "/media/stick" name the same directory.
std::string WithoutTrailingSlash(std::string path) {
    // The size test leaves the root "/" whole.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The path must come without its trailing slash, since only the item's side is stripped here.
bool Names(const TChoiceItem& item, const std::string& path) {
    if (path.empty())
        return false;
    return WithoutTrailingSlash(item.device) == path ||
           (!item.mountPoint.empty() && WithoutTrailingSlash(item.mountPoint) == path);
}

int FindPatternIndex(const std::string& text) {
    const auto& choices = PatternChoices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == text)
            return static_cast<int>(i);
    }
    return -1;
}

// A regular file that may be a disk image: its absolute path and size.
bool ExistingImageFile(const std::string& name, std::string& path, int64_t& size) {
    // stat follows links, so a link to a regular file passes, while a device node or directory
    // does not.
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::error_code error;
    // Normalising gives one file one spelling: "img/../a.img" seen from /tmp becomes "/tmp/a.img".
    path = std::filesystem::absolute(name, error).lexically_normal().string();
    if (error)
        return false;
    size = info.st_size;
    return true;
}

void ApplyStart(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                TRunFlags& flags, const TCommandLineHooks& hooks) {
    const std::string name = Trim(switches.SwitchText("/START", 1, ""));
    if (name.empty())
        return;
    TChoiceList& list = rules.Page() == dpDrives ? lists.Drives() : lists.Devices();
    int found = FindStartEntry(list, name);
    std::string imagePath;
    int64_t imageSize = 0;
    if (found < 0 && rules.Page() == dpDevices && ExistingImageFile(name, imagePath, imageSize)) {
        // A relative name misses the first search even when an earlier call added the file,
        // because its entry holds the absolute path.
        found = FindStartEntry(list, imagePath);
        if (found < 0) {
            found = lists.AddImageFile(imagePath, imageSize);
            // The list has just grown, so the counts given to the rules before are out of date.
            rules.SetListCounts(lists.Drives().Count(), lists.Devices().Count());
        }
    }
    if (found < 0) {
        if (hooks.showError)
            hooks.showError(
                SafeFormat(Translate("tstDriveNotFound", "Drive \"%s\" not found!"), {name}),
                Translate("tstError", "Error"));
        return;
    }
    list.Select(found);
    if (!rules.StartEnabled())
        return;
    // Set before the hook is called, so the flag is in place whenever the queued run begins.
    flags.quitAfterRun = switches.SwitchPresent("/QUIT");
    if (hooks.queueStart)
        hooks.queueStart();
}

}  // namespace

int FindStartEntry(const TChoiceList& list, const std::string& name) {
    std::vector<std::string> paths{WithoutTrailingSlash(name)};
    // "sdb" is short for "/dev/sdb".
    if (!name.starts_with('/'))
        paths.push_back("/dev/" + WithoutTrailingSlash(name));
    // Searched from the end: where several entries match, the last one wins.
    for (int i = list.Count() - 1; i >= 0; --i) {
        for (const auto& path : paths) {
            if (Names(list.Items()[static_cast<std::size_t>(i)], path))
                return i;
        }
    }
    return -1;
}

void ApplyCommandLine(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                      TRunFlags& flags, const TCommandLineHooks& hooks) {
    // A missing switch counts as 0, and a value the rules do not enable leaves the current access
    // type. Action and test length work the same way.
    const int access = switches.SwitchInt("/ACCESS", 1, 0);
    if (rules.AccessEnabled(access))
        rules.SelectAccess(access);

    const int action = switches.SwitchInt("/ACTION", 1, 0);
    if (rules.ActionEnabled(action))
        rules.SelectAction(action);

    // The variant is taken also while disabled: a later action change may enable it.
    rules.SelectVariant(switches.SwitchInt("/PATTERN", 1, 0));

    const int testLength = switches.SwitchInt("/TESTLEN", 1, 0);
    if (rules.TestLengthEnabled(testLength))
        rules.SelectTestLength(testLength);

    if (switches.SwitchPresent("/NOSCROLL"))
        rules.SetScrollLog(false);

    // The text is trimmed and upper-cased before an exact comparison; one that is not among the
    // choices gives -1.
    rules.SelectPattern(
        FindPatternIndex(Upper(Trim(switches.SwitchText("/DELAYED", 1, PatternChoices()[0])))));

    rules.SetCycles(switches.SwitchInt("/TESTCOUNT", 1, 1));

    flags.skipConfirmation = switches.SwitchPresent("/SURE");
    flags.imageFileName = Trim(switches.SwitchText("/FILE", 1, ""));
    // Cleared first, because ApplyStart can return early and would then leave the value of an
    // earlier call standing.
    flags.quitAfterRun = false;

    ApplyStart(switches, rules, lists, flags, hooks);

    // The fallback to the first pattern waits until after ApplyStart, so StartEnabled is asked
    // before an unknown pattern is replaced.
    if (rules.PatternIndex() < 0)
        rules.SelectPattern(0);
}

void RefreshDeviceLists(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                        TRunFlags& flags, const TCommandLineHooks& hooks) {
    lists.Refresh(switches.SwitchPresent("/ALL"), switches.SwitchPresent("/NOWMI"));
    rules.SetListCounts(lists.Drives().Count(), lists.Devices().Count());
    ApplyCommandLine(switches, rules, lists, flags, hooks);
}

}  // namespace drovask
