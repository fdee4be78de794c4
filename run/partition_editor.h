#pragma once
// The window's partition editor: the Partitions dialog on the open target, an interactive
// step of low level initialization that the window's thread shows while the run's worker
// waits for its outcome.
#include <cstdint>
#include <string>

#include "engine/interactive_step.h"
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

// The whole dialog on handle, a device of deviceSize bytes laid out on geometry. While
// the form is up the handle is the form's alone.
struct TPartitionEditStep : TInteractiveStep {
    TPartitionEditStep(Target& handle, int64_t deviceSize, const TGeometry& geometry)
        : handle(handle), deviceSize(deviceSize), geometry(geometry) {}

    Target& handle;
    int64_t deviceSize;
    TGeometry geometry;
    TEditResult result;  // Cancelled until the form says otherwise
};

}  // namespace drovask
