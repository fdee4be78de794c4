/*
 * Sorts a failed transfer's error code into device gone or ordinary failure, and builds the event
 * that makes Report end the run.
 */
#include "engine/device_gone.h"

#include <cerrno>

#include "platform/target.h"

namespace drovask {

bool DeviceGone(const Target& target, int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
            return true;
        // EIO can also be a mere bad sector, so presence decides.
        case EIO:
            return !target.Present();
        default:
            return false;
    }
}

TRunEvent DeviceGoneFailure(TFailure failure, int64_t from, int64_t to, int error,
                            const Target& target) {
    TRunEvent event = ChunkFailure(failure, from, to, error);
    event.deviceGone = true;
    event.device = target.Path();
    return event;
}

}  // namespace drovask
