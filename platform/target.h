#pragma once
// An open file or block device that a run moves data to and from.
//
// A transfer names its offset and returns what it moved and the errno of a failure
// (platform/transfer.h, whose ClassifyTransfer tells what that means). A transfer that
// a stop signal interrupts fails with EINTR (platform/stop_signals.h).
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel_partitions.h"
#include "platform/transfer.h"

namespace drovask {

class Target {
  public:
    virtual ~Target() = default;

    // Bytes the actions may touch, counted from offset 0.
    virtual int64_t Size() const = 0;

    // Moves length bytes at offset; a read that meets the end of the target moves fewer
    // with no error.
    virtual TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) = 0;
    virtual TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) = 0;
    // Puts what the device may hold in its cache on the medium; error 0 when it did
    // (count stays 0).
    virtual TTransfer Flush() = 0;

    // Reserves room on the volume for the first length bytes of a file without
    // changing its size, so that writing them cannot run out of space. Returns 0 or
    // the errno: ENOSPC when they do not fit (nothing stays reserved then),
    // EOPNOTSUPP where the target or its file system cannot reserve.
    virtual int Allocate(int64_t) { return EOPNOTSUPP; }

    // Makes the system see `written`, the partitions of the table just written to this
    // disk, through this handle (which may hold the disk exclusively): the kernel reads
    // the table again, or where it refuses is told them one by one
    // (platform/kernel_partitions.h). A target that is no disk fails with ENOTTY.
    virtual TKernelPartitionsUpdate UpdateKernelPartitions(const std::vector<TKernelPartition>&) {
        TKernelPartitionsUpdate refused;
        refused.rereadError = ENOTTY;
        return refused;
    }

    // The device node or file behind the target; empty for one that has none.
    virtual std::string Path() const { return {}; }

    // Whether the device behind the target is still attached: its node and its entry
    // in the system's device tree are there (for a file, its name and the device of
    // its volume). True where that cannot be told. Asked after a failed transfer, to
    // tell a device that was unplugged from one that fails.
    virtual bool Present() const { return true; }
};

}  // namespace drovask
