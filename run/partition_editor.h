#pragma once
// The window's partition editor: the Partitions dialog on the target opened for reading,
// shown by the window's thread while the run's worker waits for its outcome. The dialog
// writes nothing: what the user confirmed comes back as a queue that the run writes
// after opening the device for writing.
#include <cstdint>
#include <string>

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
};

class PartitionEditor {
  public:
    virtual ~PartitionEditor() = default;
    // Runs the whole dialog on handle, a device of deviceSize bytes laid out on geometry.
    virtual TEditResult EditPartitionTable(Target& handle, int64_t deviceSize,
                                           const TGeometry& geometry) = 0;
};

}  // namespace drovask
