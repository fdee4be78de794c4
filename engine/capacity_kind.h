#pragma once
// What the capacity check finds a device to be.
#include <string>

namespace drovask {

enum TCapacityKind {
    ckGood = 0,        // the announced size is real
    ckLimbo = 1,       // writes past the real capacity are lost
    ckWraparound = 2,  // addresses past the real capacity wrap onto the start
    ckChain = 3,       // addresses wrap, but at a period above the real capacity
    ckDamaged = 4,     // the first sector does not keep what was written
};

// "good", "limbo", "wraparound", "chain", "damaged" (translated); with the probe's
// report, in engine/capacity_report.cpp.
std::string CapacityKindName(TCapacityKind kind);

}  // namespace drovask
