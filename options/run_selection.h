#pragma once
// What the options and lists hand to the run driver and to the console's --list.
#include <string>
#include <vector>

#include "discovery/device_lists.h"
#include "options/command_line.h"
#include "options/option_rules.h"
#include "run/run_options.h"

namespace drovask {

// The options of one run from the model's state. The target is the selected entry
// of the shown page's list: the mount point for the temporary file (the device node
// when the volume is not mounted, which the open then refuses), the volume's device
// node for a logical drive, the disk's device node or image file for a physical
// device; empty when the list has no selection. A test length that is disabled for
// the action makes one pass.
TRunOptions MakeRunOptions(const TOptionRules& rules, const TDeviceLists& lists,
                           const TRunFlags& flags);

// The texts of both lists, drives first, one entry a line, as the window shows them.
std::vector<std::string> DeviceListLines(const TDeviceLists& lists);

}  // namespace drovask
