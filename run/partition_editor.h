#pragma once
// The window's partition editor: the Partitions dialog on the target opened for reading,
// an interactive step of low level initialization that the window's thread shows while
// the run's worker waits for its outcome. The dialog writes nothing: what the user
// confirmed comes back as a queue that the run writes after opening the device for
// writing.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/interactive_step.h"
#include "partition/mbr.h"
#include "partition/write_queue.h"

namespace drovask {

class Target;

enum class TEditOutcome {
    Confirmed,   // OK and "Yes": queue holds the writes, the table last
    Unchanged,   // OK with the table as it was read: nothing to write
    Cancelled,   // Cancel, Esc, or No to the last question: nothing to write
    ReadFailed,  // sector 0 could not be read: the dialog closed without offering a write
};

struct TEditResult {
    TEditOutcome outcome = TEditOutcome::Cancelled;
    int error = 0;  // ReadFailed: the system's error code
    // Confirmed: sector 0 as the dialog read it (the writes are made only while the
    // device still holds it), the table to write, and the writes in their order.
    TMasterBootRecord readSector;
    TMasterBootRecord table;
    TWriteQueue queue;
    // Confirmed: what the log says of the new partitions (a FAT16 volume of 64 KB clusters).
    std::vector<std::string> notes;
};

// The whole dialog on handle, a device of deviceSize bytes laid out on geometry. While
// the form is up the handle is the form's alone.
struct TPartitionEditStep : TInteractiveStep {
    TPartitionEditStep(Target& handle, int64_t deviceSize, const TGeometry& geometry)
        : handle(handle), deviceSize(deviceSize), geometry(geometry) {}

    Target& handle;
    int64_t deviceSize;
    TGeometry geometry;
    bool aligned = false;  // the New partition dialog starts with "Align to 1 MB" checked
    TEditResult result;    // Cancelled until the form says otherwise
};

}  // namespace drovask
