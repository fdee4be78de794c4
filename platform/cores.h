#pragma once

namespace drovask {

// The cores this process may run on (at least 1).
unsigned AvailableCores();

}  // namespace drovask
