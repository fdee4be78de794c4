#pragma once
// The action "Low level initialization" on a whole disk: reads and classifies the
// partition table and lists it; on request replaces it by the empty table with one new
// partition holding an empty FAT volume, after the question, and then has the system
// read the new table.
#include <cstdint>
#include <string>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "partition/fat_volume.h"
#include "partition/mbr.h"
#include "partition/write_queue.h"
#include "platform/disks.h"
#include "run/run_options.h"

namespace drovask {

class RunView;
class Target;

// The geometry the table is built on: the device's as its open found it (HDIO_GETGEO,
// BLKSSZGET) where the table can hold it, else 255 heads and 63 sectors per track, and
// 512-byte sectors where the sector size is unknown (0); cylinders from the size.
TGeometry PartitionGeometry(const DiskGeometry& found, int64_t size);

// Why a FAT volume of the type does not fit sectors sectors, as the user reads it.
std::string RefusalText(TFatRefusal refusal, uint8_t systemId, uint32_t sectors);

// The red lines of a failed flush: where it failed, the system's text, what was not written.
void ReportFlushFailure(const TFlushReport& report, RunView& view);

// Unmounts what the system may have mounted from the device and has it read the new table.
void RereadTable(Target& handle, RunView& view);

// deviceGeometry: the target's, as its open found it (TOpenedTarget::geometry).
void LowLevelInit(Target* handle, const DiskGeometry& deviceGeometry, int64_t size,
                  const TPartitionJob& job, TTestResult& result, TActionContext& context);

}  // namespace drovask
