#pragma once
// The disks that the system's disk service, UDisks2, knows, read over the system
// D-Bus: each drive with its whole-disk block device, and attached loop devices.
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_records.h"
#include "platform/udisks_objects.h"

namespace drovask {

// Nothing when the service cannot be reached or does not answer.
std::optional<std::vector<TDiskRecord>> DisksFromUDisks();

// The disk list's records in the service's objects: each drive once with its
// whole-disk block device (partitions left out), and attached loop devices.
std::vector<TDiskRecord> DisksFromManagedObjects(const TBusObjects& objects);

// A drive's kind from its UDisks2 properties: removable media, else an external bus
// (USB, FireWire), else fixed.
TDiskKind DiskKindOf(bool mediaRemovable, const std::string& connectionBus);

}  // namespace drovask
