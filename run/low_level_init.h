#pragma once
// The action "Low level initialization" on a whole disk: reads and classifies the
// partition table and lists it; on request replaces it by the empty table with one new
// partition holding an empty FAT volume, after the question, and then has the system
// read the new table.
#include <cstdint>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "partition/mbr.h"
#include "run/run_options.h"

namespace drovask {

class Target;

// The geometry the table is built on: the device's (HDIO_GETGEO, BLKSSZGET) where it has
// one the table can hold, else 255 heads and 63 sectors per track; cylinders from the size.
TGeometry PartitionGeometry(const Target& handle, int64_t size);

void LowLevelInit(Target* handle, uint32_t ioUnit, int64_t size, const TPartitionJob& job,
                  TTestResult& result, TActionContext& context);

}  // namespace drovask
