#pragma once
// A transfer that failed because its device went away (unplugged, its medium taken
// out, a loop device's file gone), not because the device could not move the data.
// Such a failure ends the run at once: every later chunk would fail the same way.
// ClassifyTransfer (platform/transfer.h) tells such a failure.
#include <cstdint>

#include "engine/run_events.h"

namespace drovask {

class Target;

// The failure over [from, to) of a device that went, naming its node or file.
TRunEvent DeviceGoneFailure(TFailure failure, int64_t from, int64_t to, int error,
                            const Target& target);

}  // namespace drovask
