#pragma once
// A transfer that failed because its device went away (unplugged, its medium taken
// out, a loop device's file gone), not because the device could not move the data.
// Such a failure ends the run at once: every later chunk would fail the same way.
#include <cstdint>

#include "engine/run_events.h"

namespace drovask {

class Target;

// ENODEV, ENXIO and ENOMEDIUM say the device is gone; EIO does where the target's
// device is no longer present (its node or its entry in the system's device tree went).
bool DeviceGone(const Target& target, int error);

// The failure over [from, to) of a device that went, naming its node or file.
TRunEvent DeviceGoneFailure(TFailure failure, int64_t from, int64_t to, int error,
                            const Target& target);

}  // namespace drovask
