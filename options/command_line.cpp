/*
 * Carries the command-line switches over into the option rules, the device lists and the run
 * flags. A refresh applies a device snapshot to the lists and then runs ApplyCommandLine, which
 * ends in ApplyStart, where /START is matched against the list of the current page.
 * FollowAccessAndLists links the two sides: after the access or a selection changes, it has to run
 * before the rules are asked what is enabled. A /START that matches nothing leaves its reason in
 * flags.startProblem and queues no run.
 */
#include "options/command_line.h"

#include <algorithm>

#include "platform/disks.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "text/safe_format.h"
#include "text/translate.h"

namespace drovask {

namespace {

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 give where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "/media/stick/" and "/media/stick" name the same directory.
std::string WithoutTrailingSlash(std::string path) {
    // The size check keeps the root directory "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// path must come without its trailing slash, since only the item's own names are stripped here. An
// item that is not mounted can match by its device alone.
bool Names(const TChoiceItem& item, const std::string& path) {
    if (path.empty())
        return false;
    return WithoutTrailingSlash(item.device) == path ||
           (!item.mountPoint.empty() && WithoutTrailingSlash(item.mountPoint) == path);
}

// The comparison is exact, so the caller upper-cases the text first; -1 means that no choice
// matches.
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
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error))
        return false;
    const auto bytes = std::filesystem::file_size(name, error);
    if (error)
        return false;
    // The path is made absolute against the current folder and cleaned of "." and "..":
    // "a/../disk.img" in /home becomes "/home/disk.img". Symbolic links are not resolved. The
    // outputs count only when the result is true.
    path = std::filesystem::absolute(name, error).lexically_normal().string();
    if (error)
        return false;
    size = static_cast<int64_t>(bytes);
    return true;
}

// A volume that /START names but the temporary file cannot use: not mounted, or
// mounted read-only.
TStartProblem UnusableForTemporaryFile(const TDeviceLists& lists, const std::string& name) {
    std::vector<std::string> paths{WithoutTrailingSlash(name)};
    if (!name.starts_with('/'))
        paths.push_back("/dev/" + WithoutTrailingSlash(name));
    for (const TVolumeRecord& volume : lists.AllVolumes()) {
        if (!volume.removable && !lists.ShowAll())
            continue;  // not offered at all: "not found", which points to /ALL
        // Wrapped as a list item so that Names applies the same matching rules here as in
        // FindStartEntry.
        const TChoiceItem item{{}, volume.device, volume.mountPoint, {}, {}};
        for (const auto& path : paths) {
            if (!Names(item, path))
                continue;
            if (volume.mountPoint.empty())
                return TStartProblem::NotMounted;
            if (volume.readOnly)
                return TStartProblem::ReadOnly;
        }
    }
    return TStartProblem::NotFound;
}

// Whether the lists that /ALL fills hold what /START names.
bool OfferedWithAll(const TOptionRules& rules, const TCommandLineHooks& hooks,
                    const std::string& name) {
    if (!hooks.collectWithAll)
        return false;
    // A separate set of lists, so this trial leaves the user's lists and selections as they are.
    // It gets the same access as the rules before the snapshot is applied.
    TDeviceLists all{TDeviceSources{}};
    all.SetAccess(rules.Access());
    all.Apply(hooks.collectWithAll());
    return FindStartEntry(rules.Page() == dpDrives ? all.Drives() : all.Devices(), name) >= 0;
}

void ShowStartProblem(TStartProblem problem, const std::string& name,
                      const TCommandLineHooks& hooks) {
    // Without the hook nothing is shown, but the caller has already stored the problem in the run
    // flags.
    if (!hooks.showError)
        return;
    std::string text;
    switch (problem) {
        case TStartProblem::NotMounted:
            text = SafeFormat(Translate("tstNotMounted",
                                        "%s: not mounted: a temporary file needs a mounted volume"),
                              {name});
            break;
        case TStartProblem::NotRemovable:
            text =
                SafeFormat(Translate("tstNotRemovable",
                                     "Drive \"%s\" is not removable: only removable drives "
                                     "are offered; /ALL allows fixed disks and loop devices too."),
                           {name});
            break;
        case TStartProblem::ReadOnly:
            text = SafeFormat(Translate("tstReadOnlyVolume",
                                        "%s: mounted read-only: a temporary file needs a "
                                        "volume it can write to"),
                              {name});
            break;
        default:
            text = SafeFormat(Translate("tstDriveNotFound", "Drive \"%s\" not found!"), {name});
            break;
    }
    hooks.showError(text, Translate("tstError", "Error"));
}

// keepUserChoice: a refresh the user asked for, whose own choice stays when /START
// names nothing.
void ApplyStart(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                TRunFlags& flags, const TCommandLineHooks& hooks, bool keepUserChoice) {
    // Cleared first, so that a problem from an earlier refresh does not outlast a /START that is
    // now found or absent.
    flags.startProblem = TStartProblem::None;
    const std::string name = TrimSwitchText(switches.SwitchText("/START", 1, ""));
    if (name.empty())
        return;
    TChoiceList& list = rules.Page() == dpDrives ? lists.Drives() : lists.Devices();
    int found = FindStartEntry(list, name);
    std::string imagePath;
    int64_t imageSize = 0;
    if (found < 0 && rules.Page() == dpDevices && ExistingImageFile(name, imagePath, imageSize)) {
        // Searched again by absolute path, so an image that is already in the list under that path
        // is selected and not added a second time.
        found = FindStartEntry(list, imagePath);
        if (found < 0) {
            found = lists.AddImageFile(imagePath, imageSize);
        }
    }
    // A folder inside a mounted volume stands for that volume.
    MountEntry mount;
    std::error_code error;
    // canonical resolves links and "..", so the mount is looked up for the real folder. With a
    // volume mounted at /media/stick, "/media/stick/photos" leads to the entry for /media/stick.
    if (found < 0 && rules.Page() == dpDrives && std::filesystem::is_directory(name, error) &&
        FindMountOf(std::filesystem::canonical(name, error).string(), mount))
        found = FindStartEntry(list, mount.mountPoint);
    if (found < 0) {
        // For a temporary file the reason can be more exact: the volume may be known but not
        // mounted, or read-only.
        flags.startProblem = rules.Access() == TAccessType::TempFile
                                 ? UnusableForTemporaryFile(lists, name)
                                 : TStartProblem::NotFound;
        // Asked last because it collects the devices once more. It only refines a plain "not
        // found", and only while /ALL is not already in effect.
        if (flags.startProblem == TStartProblem::NotFound && !lists.ShowAll() &&
            OfferedWithAll(rules, hooks, name))
            flags.startProblem = TStartProblem::NotRemovable;
        // The target the command line asked for is not there: some other entry (the
        // first of the list, perhaps someone else's disk) must not stand in for it.
        if (!keepUserChoice) {
            list.LoseSelection();
            FollowAccessAndLists(rules, lists);
        }
        ShowStartProblem(flags.startProblem, name, hooks);
        return;
    }
    list.Select(found);
    // The rules must hear of the new selection before StartEnabled is asked. If starting is not
    // allowed, the entry stays selected but nothing is queued, and quitAfterRun stays false.
    FollowAccessAndLists(rules, lists);
    if (!rules.StartEnabled())
        return;
    // Set before queueStart is called, so the flag is already in place when the run is queued.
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
    // Searched from the end, so when several entries match, the last one wins. For "sdb" both
    // "sdb" and "/dev/sdb" are tried on an entry before the next one is looked at.
    for (int i = list.Count() - 1; i >= 0; --i) {
        for (const auto& path : paths) {
            if (Names(list.Items()[static_cast<std::size_t>(i)], path))
                return i;
        }
    }
    return -1;
}

void ApplyCommandLine(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                      TRunFlags& flags, const TCommandLineHooks& hooks, TApplyScope scope) {
    // With any other scope the access, action, pattern and test options keep their values;
    // /NOSCROLL, the run flags and /START are still applied.
    const bool options = scope == TApplyScope::AllSwitches;
    if (options) {
        // Access comes before the action, because the rules must know the access and the list
        // counts when ActionEnabled is asked. A number without an access, or one that is disabled,
        // leaves the current choice.
        const auto access = AccessAt(switches.SwitchInt("/ACCESS", 1, 0));
        if (access && rules.AccessEnabled(*access))
            rules.SelectAccess(*access);
        FollowAccessAndLists(rules, lists);

        const auto action = ActionAt(switches.SwitchInt("/ACTION", 1, 0));
        if (action && rules.ActionEnabled(*action))
            rules.SelectAction(*action);

        // The variant is taken also while disabled: a later action change may enable it.
        const int pattern = switches.SwitchInt("/PATTERN", 1, 0);
        // The one /PATTERN number is offered to both the variants and the capacity modes; each
        // takes it only if it has a value there.
        if (const auto variant = VariantAt(pattern))
            rules.SelectVariant(*variant);
        if (const auto mode = CapacityModeAt(pattern))
            rules.SelectCapacityMode(*mode);

        const int testLength = switches.SwitchInt("/TESTLEN", 1, 0);
        // Checked after the action and the variant have been set, so the answer refers to the
        // choices just made.
        if (rules.TestLengthEnabled(testLength))
            rules.SelectTestLength(testLength);
    }

    if (switches.SwitchPresent("/NOSCROLL"))
        rules.SetScrollLog(false);

    if (options) {
        // A /DELAYED text that is no known pattern gives -1 here; an index still below 0 at the
        // end of this function is replaced by 0. Without the switch the first pattern is used.
        rules.SelectPattern(FindPatternIndex(
            Upper(TrimSwitchText(switches.SwitchText("/DELAYED", 1, PatternChoices()[0])))));
        rules.SetCycles(switches.SwitchInt("/TESTCOUNT", 1, 1));
        rules.SetKeepData(!switches.SwitchPresent("/DESTRUCTIVE"));
    }

    flags.skipConfirmation = switches.SwitchPresent("/SURE");
    flags.imageFileName = TrimSwitchText(switches.SwitchText("/FILE", 1, ""));
    flags.mapFileName = TrimSwitchText(switches.SwitchText("/MAPFILE", 1, ""));
    // A negative count becomes 0, so "-3" means no retries.
    flags.retries = std::max(0, switches.SwitchInt("/RETRIES", 1, 0));
    flags.reportFile = TrimSwitchText(switches.SwitchText("/REPORT", 1, ""));
    // Reset before ApplyStart, which sets it again only when a start is possible and /QUIT is
    // present.
    flags.quitAfterRun = false;
    flags.logFileName = TrimSwitchText(switches.SwitchText("/LOG", 1, ""));
    flags.compressionLevel = switches.SwitchInt("/LEVEL", 1, 0);

    ApplyStart(switches, rules, lists, flags, hooks, !options);

    if (rules.PatternIndex() < 0)
        rules.SelectPattern(0);
}

void FollowAccessAndLists(TOptionRules& rules, TDeviceLists& lists) {
    // The access goes to the lists first, and the counts and selections are read back from them
    // afterwards.
    lists.SetAccess(rules.Access());
    rules.SetListCounts(lists.Drives().Count(), lists.Devices().Count());
    rules.SetListSelections(lists.Drives().SelectedItem() != nullptr,
                            lists.Devices().SelectedItem() != nullptr);
}

void ApplyRefresh(const TDeviceSnapshot& snapshot, const TSwitches& switches, TOptionRules& rules,
                  TDeviceLists& lists, TRunFlags& flags, const TCommandLineHooks& hooks,
                  TApplyScope scope) {
    lists.Apply(snapshot);
    // The new counts and selections must reach the rules before the switches are checked against
    // them. The second call below passes on what the switches changed in turn.
    FollowAccessAndLists(rules, lists);
    ApplyCommandLine(switches, rules, lists, flags, hooks, scope);
    FollowAccessAndLists(rules, lists);
}

void RefreshDeviceLists(const TSwitches& switches, TOptionRules& rules, TDeviceLists& lists,
                        TRunFlags& flags, const TCommandLineHooks& hooks, TApplyScope scope) {
    // /ALL and /NOWMI act at collection time, so they are read here and not in ApplyCommandLine.
    ApplyRefresh(lists.Collect(switches.SwitchPresent("/ALL"), switches.SwitchPresent("/NOWMI")),
                 switches, rules, lists, flags, hooks, scope);
}

}  // namespace drovask
