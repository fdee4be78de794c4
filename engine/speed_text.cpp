/*
 * Puts a series of speed points into translated sentences. SpeedSeriesLines has FiguresOf work out
 * each direction, leaves out one without figures and names the places through PositionText. A
 * series in which nothing moved gives an empty list.
 */
#include "engine/speed_text.h"

#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

constexpr int64_t kMb = 1048576;
constexpr int64_t kGb = 1024 * kMb;

}  // namespace

std::string PositionText(int64_t offset) {
    // Whole megabytes, rounded down: 1073741823 bytes is "1023 MB", one byte more changes to
    // gigabytes with a fraction.
    if (offset < kGb)
        return SafeFormat(Translate("tstPositionMB", "%d MB"), {offset / kMb});
    return SafeFormat(Translate("tstPositionGB", "%n GB"),
                      {static_cast<double>(offset) / static_cast<double>(kGb)});
}

std::vector<std::string> SpeedSeriesLines(const std::vector<TSpeedPoint>& points) {
    std::vector<std::string> lines;
    for (const TSpeedDirection direction : {TSpeedDirection::Write, TSpeedDirection::Read}) {
        const std::optional<TSpeedFigures> figures = FiguresOf(points, direction);
        if (!figures)
            continue;
        // Both texts take the same five values in the same order, so a translation has to keep
        // each speed before its place.
        const std::string format =
            direction == TSpeedDirection::Write
                ? Translate("tstSeriesWrite",
                            "Writing by position: %s average; slowest %s at %s; fastest %s at %s.")
                : Translate("tstSeriesRead",
                            "Reading by position: %s average; slowest %s at %s; fastest %s at %s.");
        lines.push_back(
            SafeFormat(format, {SpeedText(figures->averageMBps), SpeedText(figures->slowestMBps),
                                PositionText(figures->slowestFrom), SpeedText(figures->fastestMBps),
                                PositionText(figures->fastestFrom)}));
    }
    return lines;
}

}  // namespace drovask
