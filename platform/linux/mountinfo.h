#pragma once
// Parsing of /proc/self/mountinfo, apart from reading it, so it can be tested on text.
#include <string>
#include <string_view>
#include <vector>

#include "platform/disks.h"

namespace drovask {

// Undoes the kernel's octal escapes in a mountinfo field ("\040" for a space).
std::string UnescapeMountField(std::string_view field);

// One line: "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw".
bool ParseMountInfoLine(std::string_view line, MountEntry& entry);

// Every well-formed line, in the order of the text (later mounts last).
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The mount whose mount point is the longest whole-component prefix of an absolute,
// canonical path; of two on the same point the later one (it hides the earlier).
// Null when none is.
const MountEntry* LongestMountPrefix(const std::vector<MountEntry>& mounts,
                                     const std::string& path);

}  // namespace drovask
