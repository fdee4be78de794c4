#pragma once
// The action "Low level initialization" on a whole disk: reads and classifies the
// partition table and lists it; on request replaces it by the empty table with one new
// partition holding an empty FAT volume, after the question, and then has the system
// read the new table.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "engine/target_access.h"
#include "engine/test_result.h"
#include "partition/fat_volume.h"
#include "partition/mbr.h"
#include "partition/write_queue.h"
#include "platform/disks.h"
#include "platform/kernel_partitions.h"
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

// What a new FAT16 volume of 64 KB clusters (above 2 GB) means for the user; empty for
// any other type or size.
std::string LargeClusterNote(uint8_t systemId, uint32_t sectors);

// The red lines of a failed flush: where it failed, the system's text, what was not written.
void ReportFlushFailure(const TFlushReport& report, RunView& view);

// The partitions of table as the system is told them: each entry in use, by its number.
std::vector<TKernelPartition> KernelPartitionsOf(const TMasterBootRecord& table);

// Unmounts what the system may have mounted from the device and has it take `written`,
// the table just written: by reading it again, or where the kernel refuses, partition by
// partition. When neither works (or a file system stays mounted) the red line says what
// the user can do and the run counts one error in result: the table is written, the
// system does not show it.
void RereadTable(Target& handle, const TMasterBootRecord& written, TTestResult& result,
                 RunView& view);

// Opens the device for writing (unmounting its file systems), called after "Yes".
using TOpenForWriting = std::function<TOpenedTarget()>;

// The writes the user confirmed, the table last: with openForWriting given, through the
// device opened for writing now (its file systems unmounted then), and only while it
// still holds `listed` at sector 0 and size bytes; without it through handle. Then the
// device's cache is flushed. Returns the handle written through (owned by `opened` when
// opened here), or null with the reason in result and the red lines in the log.
Target* WriteConfirmed(Target& handle, const TOpenForWriting& openForWriting, int64_t size,
                       const TMasterBootRecord& listed, TWriteQueue& queue,
                       const TMasterBootRecord& table, TOpenedTarget& opened, TTestResult& result,
                       RunView& view);

// The table is read, listed and checked (the console) or edited in the Partitions dialog
// (the window) on handle; with openForWriting given, handle is read only and the device
// is opened for writing only after the answer "Yes" (or /SURE), its sector 0 read again
// and the table written only when unchanged. Without it handle itself is written to.
// deviceGeometry: the target's, as its open found it (TOpenedTarget::geometry).
void LowLevelInit(Target* handle, const DiskGeometry& deviceGeometry, int64_t size,
                  const TPartitionJob& job, TTestResult& result, TActionContext& context,
                  const TOpenForWriting& openForWriting = {});

}  // namespace drovask
