#pragma once
// Low level initialization in the window: the Partitions dialog edits the table on the
// handle it is given (an interactive step the view runs); after OK and "Yes" the writes
// are made (through the device opened for writing then, when openForWriting is given),
// then the device is unmounted and the user is asked to replug it. OK on the table as it
// was read writes nothing, says so and asks no replug.
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "partition/mbr.h"
#include "run/low_level_init.h"

namespace drovask {

class Target;

// aligned: the New partition dialog's "Align to 1 MB" starts checked.
void EditInWindow(Target& handle, int64_t size, const TGeometry& geometry, bool aligned,
                  TTestResult& result, TActionContext& context,
                  const TOpenForWriting& openForWriting);

}  // namespace drovask
