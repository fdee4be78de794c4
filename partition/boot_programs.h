#pragma once
// The x86 boot programs written into new tables and volumes (sources in boot/).
#include <cstddef>
#include <cstdint>

namespace drovask {

// The master boot record's program: exactly the 440 bytes before the disk signature.
extern const uint8_t kMbrBootProgram[];
extern const size_t kMbrBootProgramSize;

// The volume boot program: position independent, placed after the FAT16 header (offset
// 62) and the FAT32 header (offset 90).
extern const uint8_t kFatBootProgram[];
extern const size_t kFatBootProgramSize;

}  // namespace drovask
