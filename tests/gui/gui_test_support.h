#pragma once
// What the window tests share: waiting for the window while its event loop runs, and lists
// that hold one test disk.
#include <cstdint>
#include <functional>
#include <string>

#include "discovery/device_lists.h"

namespace drovask::testing {

// Runs the event loop until condition holds; false when timeoutMs passed first.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000);

// Runs the event loop until an event posted now has been handled, so every event posted
// before it (a queued press of "Start!", a queued close, a layout request) has been
// handled too: what did not happen by then was not asked for. No fixed wait.
void HandlePostedEvents();

// The lists as the disk service would give them with one removable USB disk ("Test disk")
// of size bytes at device, and no volumes.
TDeviceSources OneTestDisk(const std::string& device, int64_t size);

}  // namespace drovask::testing
