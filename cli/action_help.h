#pragma once
// What the console says of the actions, made from the rows of the action table: the
// /ACTION lines of its help and its refusals, so that a new row is named there too.
#include <string>

#include "run/action_table.h"

namespace drovask {

// "low level initialization": the action as a sentence names it.
std::string SentenceName(const TActionRow& row);

// The action runs on a whole disk only (/ACCESS=2).
bool OnlyOnWholeDisk(const TActionRow& row);

// The "/ACTION=n" entry of the help: every action by its number, wrapped as the help
// is, each line ending in a line break.
std::string ActionSwitchHelp();

// The refusal of an action that the temporary file (/ACCESS=0) does not offer: what
// runs there instead.
std::string TempFileRefusal();

}  // namespace drovask
