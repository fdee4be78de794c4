#pragma once
// Text for a terminal. File names, volume labels and models come from outside (a
// stick's label is whatever its maker or an attacker wrote): their control characters
// would move the cursor, clear the screen or set the window title when printed raw.
#include <string>

namespace drovask {

// One line: every control character (line breaks too, tab aside) as \xHH.
std::string TerminalLine(const std::string& text);

// A message of several lines, broken with carriage returns as the window shows them:
// those become line feeds, every other control character (a line feed of a name
// too) \xHH.
std::string TerminalLines(const std::string& text);

}  // namespace drovask
