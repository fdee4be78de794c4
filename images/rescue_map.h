#pragma once
// The map of a rescue: every byte of the source, [0, size), is in one area of one status,
// as a rescue goes from reading chunks to reading single sectors of what failed. The map
// file (images/map_file.h) stores it in GNU ddrescue's mapfile format, whose status
// characters the statuses carry.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/byte_range.h"

namespace drovask {

enum class TAreaStatus : char {
    NonTried = '?',    // not read yet
    NonTrimmed = '*',  // a chunk that failed: its edges are to be read sector by sector
    NonScraped = '/',  // inside a failed chunk, between its bad edges: each sector to be read
    Bad = '-',         // sectors that failed when read alone
    Finished = '+',    // read, and in the image
};

// What a rescue is doing, as the map file's current status names it.
enum class TRescuePhase : char {
    Copying = '?',
    Trimming = '*',
    Scraping = '/',
    Retrying = '-',
    Finished = '+',
};

// A range of the map with its status.
struct TArea : TByteRange {
    TAreaStatus status = TAreaStatus::NonTried;
    int64_t Size() const { return Length(); }
    bool operator==(const TArea&) const = default;
};

bool IsAreaStatus(char c);
bool IsRescuePhase(char c);

class TRescueMap {
  public:
    // The whole of [0, size) not tried yet.
    explicit TRescueMap(int64_t size = 0);

    int64_t Size() const { return m_size; }
    // Gives [from, to) the status (cut to [0, size)); neighbours of one status merge.
    void Set(int64_t from, int64_t to, TAreaStatus status);
    TAreaStatus StatusAt(int64_t offset) const;
    // Every area in order; two neighbours never share a status.
    std::vector<TArea> Areas() const;
    std::vector<TArea> AreasOf(TAreaStatus status) const;
    // The areas that lie in [from, to), cut to it.
    std::vector<TArea> AreasWithin(int64_t from, int64_t to) const;
    int64_t Total(TAreaStatus status) const;
    // Whether no area waits to be read in a pass: nothing non-tried, non-trimmed or
    // non-scraped (bad sectors may be left).
    bool PassesDone() const;

    // Where the rescue was and what it did, for the map file's status line.
    int64_t position = 0;
    TRescuePhase phase = TRescuePhase::Copying;
    int pass = 1;

  private:
    int64_t m_size = 0;
    std::map<int64_t, TAreaStatus> m_starts;  // each area by its first byte
};

}  // namespace drovask
