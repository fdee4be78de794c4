#pragma once
// What a run that keeps the device's data writes over it, named in its undo journal so
// that a later run can tell a sector that still holds the interrupted run's data (to be
// put back) from one that was written since by somebody else (to be left alone): the
// capacity probe writes tagged sectors with its nonce, the speed check copies of one
// block of random bytes made from a seed, each copy's first 8 bytes mixed with the
// offset it is written at.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace drovask {

constexpr int64_t kWrittenDataSector = 512;
// The bytes at the start of each copy of the random block that hold its offset.
constexpr int64_t kStampBytes = 8;

struct TWrittenData {
    enum class TKind { Unknown, Tags, RandomBlock };
    TKind kind = TKind::Unknown;  // Unknown: a journal that does not say (written before)
    uint64_t seed = 0;            // the probe's nonce, or the random block's seed
    int64_t blockBytes = 0;       // the random block's size
};

// Random bytes that no controller compresses or recognises: the block of the speed check.
void FillRandomBlock(uint8_t* data, std::size_t size, uint64_t seed);

// The journal's line for it ("tags 1a2b...", "random 1234 4194304"); empty for Unknown.
std::string WrittenDataLine(const TWrittenData& written);
// The data a line names; Unknown for anything else.
TWrittenData ParseWrittenDataLine(const std::string& line);

class WrittenDataRecognizer {
  public:
    explicit WrittenDataRecognizer(const TWrittenData& written);
    bool Known() const { return m_written.kind != TWrittenData::TKind::Unknown; }
    // Whether the 512 bytes at sector, read at offset, are ones the run writes at any
    // offset (a device that wraps shows one address's data at another).
    bool Holds(const uint8_t* sector, int64_t offset) const;

  private:
    TWrittenData m_written;
    std::vector<uint8_t> m_block;                          // the random block
    std::unordered_multimap<uint64_t, int64_t> m_sectors;  // its sectors by hash
};

}  // namespace drovask
