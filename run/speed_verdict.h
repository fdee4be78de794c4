#pragma once
// What the speed check's figures come to: the classes met and missed, the card's own
// claim beside them where its registers can be read, and the lines that end the run.
#include <string>
#include <vector>

#include "engine/run_events.h"
#include "engine/speed_check.h"
#include "platform/card_registers.h"

namespace drovask {

// The speed check's event: figures, classes met and missed, and the claim of the card
// whose registers are given.
TRunEvent SpeedVerdict(const TSpeedCheckReport& report, const TCardRegisters& card);

// The lines after the closing line: "Sequential write: 23.4 MB/s sustained (slowest
// region at 12.00 GB), 41.0 MB/s average", "Sequential read: ...", "Random 4 KiB: read
// 1834 IOPS, write 612 IOPS (queue depth 1); read 5120 IOPS, write 2210 IOPS (queue depth
// 32)", "Meets: ...; misses ...", and what the card claims.
std::vector<std::string> SpeedCheckLines(const TRunEvent& verdict);

// The red line of a class the card claims and misses.
std::string MissedClaimLine(const std::string& name);

}  // namespace drovask
