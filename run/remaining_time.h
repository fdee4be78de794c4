#pragma once
// The time the pass under way still needs, as the window's timer and the console's
// progress line show it: what is left at the pace the pass has gone so far.
#include <cstdint>
#include <optional>

namespace drovask {

// elapsedMs: since the pass began; done and total: progress units of the pass. None
// until a unit is done; never less than 0 (a position past the end).
std::optional<uint64_t> PassRemainingMs(uint64_t elapsedMs, int64_t done, int64_t total);

}  // namespace drovask
