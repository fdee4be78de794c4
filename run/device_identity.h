#pragma once
// Which device a run's target is, whatever its node is called this time: what a record
// kept for the device (the undo journal of the capacity probe) is filed under.
#include <cstdint>
#include <string>

#include "engine/undo_journal_file.h"

namespace drovask {

// A disk or a partition of one: its serial (with the partition's place on the disk), or
// a loop device's backing file; a file: its path with links resolved; size in bytes.
TDeviceIdentity DeviceIdentityOf(const std::string& path, int64_t size);

}  // namespace drovask
