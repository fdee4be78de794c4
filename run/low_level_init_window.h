#pragma once
// Low level initialization in the window: the Partitions dialog edits the table (an
// interactive step the view runs), then the device is flushed, unmounted and the user
// is asked to replug it.
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "partition/mbr.h"

namespace drovask {

class Target;

void EditInWindow(Target& handle, int64_t size, const TGeometry& geometry, TTestResult& result,
                  TActionContext& context);

}  // namespace drovask
