#pragma once
// Opening a block device through the system's disk service (UDisks2) for a user who
// may not open the device node directly. The service asks the user for
// authorisation through the system (polkit) and passes back an open descriptor.
#include <string>

namespace drovask {

struct UDisksOpenResult {
    int fd = -1;            // owned by the caller; -1 on failure
    std::string errorText;  // the service's message (or the bus error) on failure
};

// Block.OpenDevice for the device node, read-only or read-write. extraFlags may hold
// O_EXCL, O_DIRECT, O_SYNC, O_DSYNC, O_NONBLOCK and O_CLOEXEC; the descriptor is
// always close-on-exec.
UDisksOpenResult OpenDeviceThroughUDisks(const std::string& device, bool write, int extraFlags);

}  // namespace drovask
