#pragma once
// The status column of a partition table entry, as the listing and the Partitions
// dialog show it.
#include <cstdint>
#include <string>

namespace drovask {

// "exists" (00h), "active" (80h) or "ERROR" (any other boot flag), in the user's language.
std::string PartitionStatusText(uint8_t bootFlag);

}  // namespace drovask
