#pragma once
// What one transfer of a target moved, and what became of it.
//
// Every caller that moves data through a target (platform/target.h) asks
// ClassifyTransfer what its result means, so that a stop, a device that went away,
// a full volume and a failing device are told apart the same way everywhere.
#include <cstdint>

namespace drovask {

class Target;

struct TTransfer {
    int64_t count = 0;  // bytes moved, from the transfer's offset on
    int error = 0;      // the errno of a failed transfer; 0 when none failed
};

enum class TTransferOutcome {
    Done,         // every byte asked for was moved
    Short,        // fewer bytes, with no error: the end of the target
    Stop,         // a stop signal interrupted it (EINTR)
    DeviceGone,   // the device went away: unplugged, its medium out, its storage gone
    NoSpace,      // the volume or the device has no room for the bytes (ENOSPC)
    DeviceError,  // the device failed to move them
};

// ENODEV, ENXIO, ENOMEDIUM, ENOTCONN, ECONNABORTED and ESHUTDOWN say the device is gone
// (the last three: the server behind a FUSE or network file stopped); EIO does where
// the target's device is no longer present (its node, its entry in the system's device
// tree, or the storage under a loop device's or a file's volume went).
TTransferOutcome ClassifyTransfer(const Target& target, const TTransfer& transfer, int64_t length);

// The same for an error alone (of a flush, say): Done for 0.
TTransferOutcome ClassifyError(const Target& target, int error);

}  // namespace drovask
