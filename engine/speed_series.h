#pragma once
// The throughput of each stretch of the target, for reading and for writing, made from
// the chunk loop's own timings (no transfer of its own). A stretch is one drive-map
// block or 0.5 % of the target, whichever is larger, in whole blocks; a chunk counts in
// the stretch of its first byte. The series runs over every pass of a run.
#include <cstdint>
#include <optional>
#include <vector>

namespace drovask {

enum class TSpeedDirection { Read, Write };

// One stretch [from, to) with its speeds in MB/s (1 MB = 1048576 bytes); a direction in
// which nothing moved there has a negative speed.
struct TSpeedPoint {
    int64_t from = 0;
    int64_t to = 0;
    double readMBps = -1.0;
    double writeMBps = -1.0;

    bool operator==(const TSpeedPoint&) const = default;
};

// What a direction's series comes to: its average over all bytes, its slowest and its
// fastest stretch (from is where the stretch starts).
struct TSpeedFigures {
    double averageMBps = 0.0;
    int64_t slowestFrom = 0;
    double slowestMBps = 0.0;
    int64_t fastestFrom = 0;
    double fastestMBps = 0.0;
};

class TSpeedSeries {
  public:
    static int64_t StretchSize(int64_t targetSize, int64_t blockSize);

    // A phase over [0, targetSize) with the map's blocks of blockSize bytes: what was
    // measured over the same stretches is kept, else the series starts again.
    void Begin(int64_t targetSize, int64_t blockSize);
    void Clear();
    // A transfer of bytes at offset that took microseconds (at least 1 counts).
    void Add(TSpeedDirection direction, int64_t offset, int64_t bytes, uint64_t microseconds);

    bool Empty() const;
    int64_t Stretch() const { return m_stretch; }
    // The stretches in which something moved, in order.
    std::vector<TSpeedPoint> Points() const;
    std::optional<TSpeedFigures> Figures(TSpeedDirection direction) const;

  private:
    struct TTally {
        int64_t bytes = 0;
        uint64_t microseconds = 0;
    };
    struct TStretch {
        TTally read, write;
    };

    int64_t m_targetSize = 0;
    int64_t m_stretch = 0;
    std::vector<TStretch> m_stretches;
};

// The same figures from a series of points, as a report or a graph holds them.
std::optional<TSpeedFigures> FiguresOf(const std::vector<TSpeedPoint>& points,
                                       TSpeedDirection direction);

}  // namespace drovask
