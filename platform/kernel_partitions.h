#pragma once
// Making the system see the partitions of a disk whose table was just written.
//
// The usual way is to have the kernel read the table again. Where it refuses (a loop
// device attached without partition scanning, a disk the kernel never scans) the
// partitions are told to it one by one, as partx does: every partition it knows is
// removed, then every partition of the new table is added.
#include <cstdint>
#include <vector>

namespace drovask {

// A partition as the system is told it: its number (1 for the table's first entry)
// and where it lies, in bytes.
struct TKernelPartition {
    int number = 0;
    int64_t start = 0;
    int64_t length = 0;
};

enum class TKernelPartitionsWay {
    Reread,  // the kernel read the table itself
    Told,    // it refused to, and took the partitions one by one
    Failed,  // neither
};

struct TKernelPartitionsUpdate {
    TKernelPartitionsWay way = TKernelPartitionsWay::Failed;
    int rereadError = 0;  // why the kernel did not read the table; 0 when it did
    // Where telling failed: the partition, whether an old one was being removed (else a
    // new one added), and the system's error code.
    int failedPartition = 0;
    bool removing = false;
    int error = 0;
};

}  // namespace drovask
