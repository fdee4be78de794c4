/*
 * Adds up the bytes and time of transfers per stretch of the target and turns the tallies into
 * MB/s only when asked. Begin must have laid out the stretches before Add counts anything; later
 * phases over the same layout add to the same tallies. Points makes speeds from them, and Figures
 * takes the extremes from those points but its average from the raw tallies. FiguresOf needs no
 * tallies, only points.
 */
#include "engine/speed_series.h"

#include <algorithm>

namespace drovask {

namespace {

constexpr double kBytesPerMb = 1048576.0;

double MBps(int64_t bytes, uint64_t microseconds) {
    return static_cast<double>(bytes) / kBytesPerMb /
           (static_cast<double>(std::max<uint64_t>(microseconds, 1)) / 1e6);
}

double SpeedIn(const TSpeedPoint& point, TSpeedDirection direction) {
    return direction == TSpeedDirection::Read ? point.readMBps : point.writeMBps;
}

}  // namespace

int64_t TSpeedSeries::StretchSize(int64_t targetSize, int64_t blockSize) {
    // Whole blocks, so that a stretch's chunks are those of its blocks.
    const int64_t block = std::max<int64_t>(blockSize, 1);
    // Both divisions round up: for 1073741824 bytes in blocks of 1048576, half a percent is
    // 5368710 bytes, which becomes 6 blocks or 6291456 bytes. As a stretch is never under half a
    // percent, a target has at most 200 of them.
    const int64_t halfPercent = (targetSize + 199) / 200;
    return std::max<int64_t>(1, (halfPercent + block - 1) / block) * block;
}

void TSpeedSeries::Begin(int64_t targetSize, int64_t blockSize) {
    const int64_t stretch = StretchSize(targetSize, blockSize);
    if (targetSize == m_targetSize && stretch == m_stretch)
        return;
    m_targetSize = std::max<int64_t>(targetSize, 0);
    m_stretch = stretch;
    // Rounded up, so that a shorter last stretch gets its own tally and each offset below
    // m_targetSize has an index in range.
    m_stretches.assign(static_cast<std::size_t>((m_targetSize + stretch - 1) / stretch),
                       TStretch{});
}

void TSpeedSeries::Clear() {
    m_targetSize = 0;
    m_stretch = 0;
    m_stretches.clear();
}

void TSpeedSeries::Add(TSpeedDirection direction, int64_t offset, int64_t bytes,
                       uint64_t microseconds) {
    // Before Begin and after Clear the stretch is 0, and the division below must not be reached.
    if (m_stretch <= 0 || offset < 0 || bytes <= 0 || offset >= m_targetSize)
        return;
    TStretch& stretch = m_stretches[static_cast<std::size_t>(offset / m_stretch)];
    TTally& tally = direction == TSpeedDirection::Read ? stretch.read : stretch.write;
    tally.bytes += bytes;
    tally.microseconds += std::max<uint64_t>(microseconds, 1);
}

bool TSpeedSeries::Empty() const {
    return std::none_of(m_stretches.begin(), m_stretches.end(), [](const TStretch& stretch) {
        return stretch.read.bytes > 0 || stretch.write.bytes > 0;
    });
}

std::vector<TSpeedPoint> TSpeedSeries::Points() const {
    std::vector<TSpeedPoint> points;
    for (std::size_t i = 0; i < m_stretches.size(); ++i) {
        const TStretch& stretch = m_stretches[i];
        // Untouched stretches leave gaps, so a point's place is told by its from, not by its index
        // in the result.
        if (stretch.read.bytes == 0 && stretch.write.bytes == 0)
            continue;
        TSpeedPoint point;
        point.from = static_cast<int64_t>(i) * m_stretch;
        point.to = std::min(point.from + m_stretch, m_targetSize);
        if (stretch.read.bytes > 0)
            point.readMBps = MBps(stretch.read.bytes, stretch.read.microseconds);
        if (stretch.write.bytes > 0)
            point.writeMBps = MBps(stretch.write.bytes, stretch.write.microseconds);
        points.push_back(point);
    }
    return points;
}

std::optional<TSpeedFigures> TSpeedSeries::Figures(TSpeedDirection direction) const {
    std::optional<TSpeedFigures> figures = FiguresOf(Points(), direction);
    if (!figures)
        return figures;
    // The average over every byte, not over the stretches' speeds.
    TTally all;
    for (const TStretch& stretch : m_stretches) {
        const TTally& tally = direction == TSpeedDirection::Read ? stretch.read : stretch.write;
        all.bytes += tally.bytes;
        all.microseconds += tally.microseconds;
    }
    // A stretch gone over twice weighs twice here, while FiguresOf weighs it once, by its length.
    figures->averageMBps = MBps(all.bytes, all.microseconds);
    return figures;
}

std::optional<TSpeedFigures> FiguresOf(const std::vector<TSpeedPoint>& points,
                                       TSpeedDirection direction) {
    std::optional<TSpeedFigures> figures;
    double timeSum = 0.0;  // seconds per MB, summed over each stretch's megabytes
    double megabytes = 0.0;
    for (const TSpeedPoint& point : points) {
        const double speed = SpeedIn(point, direction);
        if (speed <= 0)
            continue;
        // The first measured stretch is both slowest and fastest; the strict comparisons then keep
        // the earliest of equals.
        if (!figures) {
            figures = TSpeedFigures{0.0, point.from, speed, point.from, speed};
        } else {
            if (speed < figures->slowestMBps) {
                figures->slowestFrom = point.from;
                figures->slowestMBps = speed;
            }
            if (speed > figures->fastestMBps) {
                figures->fastestFrom = point.from;
                figures->fastestMBps = speed;
            }
        }
        // Weighted by time: 32 MB at 40 MB/s and 32 MB at 10 MB/s take 0.8 s + 3.2 s, so the
        // average is 64 / 4 = 16 MB/s, not 25.
        const double size = static_cast<double>(point.to - point.from) / kBytesPerMb;
        megabytes += size;
        timeSum += size / speed;
    }
    if (figures && timeSum > 0)
        figures->averageMBps = megabytes / timeSum;
    return figures;
}

}  // namespace drovask
