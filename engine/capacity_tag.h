#pragma once
// The tagged sector of the capacity check. Every 512-byte sector it writes names
// itself, so that a sector read back is known to be the one written there, stale
// data of another run, zeros, or the sector of another offset (an address that
// wraps onto a lower cell of a counterfeit device).
//
// Layout, 64 little-endian 64-bit words:
//   0      magic "DRVSKCAP"
//   1      the run's nonce (random per run, so a tag of an earlier run never passes)
//   2      the sector's byte offset
//   3..62  generated words seeded by nonce and offset (never a constant)
//   63     checksum of words 0..62
#include <cstdint>
#include <string>

namespace drovask {

constexpr int64_t kTagSectorSize = 512;

enum class TTagFinding {
    Own,          // exactly the sector written at this offset in this run
    Zeros,        // all bytes zero (writes lost, or an erased cell)
    OtherOffset,  // an intact tag of this run, written at another offset
    OtherRun,     // an intact tag with another nonce: data of an earlier run
    Garbage,      // anything else: damaged cells, a flipped byte, old data
};

struct TTagCheck {
    TTagFinding finding = TTagFinding::Garbage;
    int64_t offset = -1;  // the tag's own offset for OtherOffset
};

// A random 64-bit number from the system's entropy source.
uint64_t NewRunNonce();

// Writes the tagged sectors of [offset, offset + length) into buffer; length and
// offset are whole sectors.
void FillTagged(uint8_t* buffer, int64_t length, uint64_t nonce, int64_t offset);

// Whether the length bytes at data are those that FillTagged writes for [offset,
// offset + length) (a last sector that is not whole compared as far as it goes),
// without a buffer to fill.
bool MatchesTagged(const uint8_t* data, int64_t length, uint64_t nonce, int64_t offset);

// What the sector read at offset holds.
TTagCheck CheckTaggedSector(const uint8_t* sector, uint64_t nonce, int64_t offset);

// "zeros", "the tag of offset 00001000h", "the tag of another run", "garbage".
std::string TagFindingText(const TTagCheck& check);

}  // namespace drovask
