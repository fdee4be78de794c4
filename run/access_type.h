#pragma once
// The access types of a run. Apart from the action table, so that the target lists
// follow the access type without reading the table or the run driver.

namespace drovask {

// Numbered as /ACCESS and the window's list number them.
enum class TAccessType { TempFile = 0, Logical = 1, Physical = 2 };

}  // namespace drovask
