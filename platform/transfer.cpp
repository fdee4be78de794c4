/*
 * Turns a transfer's errno or byte count into one outcome. The error is judged first, so bytes
 * moved before a failure do not count.
 */
#include "platform/transfer.h"

#include <cerrno>

#include "platform/target.h"

namespace drovask {

TTransferOutcome ClassifyError(const Target& target, int error) {
    switch (error) {
        case 0:
            return TTransferOutcome::Done;
        case EINTR:
            return TTransferOutcome::Stop;
        case ENOSPC:
            return TTransferOutcome::NoSpace;
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
        case ENOTCONN:
        case ECONNABORTED:  // a transfer under way when the server behind the file stopped
        case ESHUTDOWN:
            return TTransferOutcome::DeviceGone;
        case EIO:
            // A target that cannot tell answers true, which leaves the outcome at DeviceError.
            return target.Present() ? TTransferOutcome::DeviceError : TTransferOutcome::DeviceGone;
        default:
            return TTransferOutcome::DeviceError;
    }
}

TTransferOutcome ClassifyTransfer(const Target& target, const TTransfer& transfer, int64_t length) {
    if (transfer.error != 0)
        return ClassifyError(target, transfer.error);
    // Without an error, 512 of 4096 bytes is Short; a length of 0 is Done.
    return transfer.count >= length ? TTransferOutcome::Done : TTransferOutcome::Short;
}

}  // namespace drovask
