#pragma once
// The window's partition editor: the Partitions dialog on the open target, shown by the
// window's thread while the run's worker waits for its outcome.
#include <cstdint>
#include <string>

#include "partition/mbr.h"
#include "partition/write_queue.h"

namespace drovask {

class Target;

enum class TEditOutcome {
    Written,      // OK, and the table was written or nothing had changed
    Cancelled,    // Cancel, Esc, or No to the last question: nothing was written
    ReadFailed,   // sector 0 could not be read: the dialog closed without offering a write
    WriteFailed,  // the queue's flush failed: flush says where
};

struct TEditResult {
    TEditOutcome outcome = TEditOutcome::Cancelled;
    int error = 0;  // ReadFailed: the system's error code
    TFlushReport flush;
};

class PartitionEditor {
  public:
    virtual ~PartitionEditor() = default;
    // Runs the whole dialog on handle, a device of deviceSize bytes laid out on geometry.
    virtual TEditResult EditPartitionTable(Target& handle, int64_t deviceSize,
                                           const TGeometry& geometry) = 0;
};

}  // namespace drovask
