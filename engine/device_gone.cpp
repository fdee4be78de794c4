/*
 * Builds the failure event of a vanished device, flagged deviceGone, which ReportFailure tests
 * first, and naming the target's path.
 */
#include "engine/device_gone.h"

#include "platform/target.h"

namespace drovask {

TRunEvent DeviceGoneFailure(TFailure failure, int64_t from, int64_t to, int error,
                            const Target& target) {
    TRunEvent event = ChunkFailure(failure, from, to, error);
    event.deviceGone = true;
    event.device = target.Path();
    return event;
}

}  // namespace drovask
