/*
 * Draws the speed of a run over the position on its target. SetSeries and Clear replace the stored
 * series and ask for a repaint; paintEvent then works everything out afresh from that series. It
 * first gathers the figures of each direction that has any, since their number fixes the height of
 * the legend and so the place of the plot. Axes and captions follow, then each direction's line,
 * its slowest mark and its legend, all on one common speed scale.
 */
#include "app/speed_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "engine/speed_text.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"

namespace drovask {

namespace {

// The colours of the drive map's blocks that were written and read.
const QColor kWriteColor(128, 0, 128);
const QColor kReadColor(0, 0, 255);
const QColor kSlowestColor(255, 0, 0);

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A round top for the speed axis, at or above the peak: 1, 1.5, 2, 2.5, 3, 4, 5, 6 or 8
// times a power of ten.
double AxisTop(double peak) {
    // The result is a divisor in paintEvent and log10 needs a positive argument, so a peak of zero
    // gets an axis up to 1.
    if (peak <= 0)
        return 1.0;
    // For a peak of 37 the magnitude is 10 and the first step that reaches it is 4, giving 40; for
    // 85 even 8 falls short, and the axis ends at 100.
    const double magnitude = std::pow(10.0, std::floor(std::log10(peak)));
    for (const double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
        if (step * magnitude >= peak)
            return step * magnitude;
    return 10.0 * magnitude;
}

QString AxisNumber(double value) {
    return QString::number(value, 'g', 4);
}

double SpeedOf(const TSpeedPoint& point, TSpeedDirection direction) {
    return direction == TSpeedDirection::Read ? point.readMBps : point.writeMBps;
}

}  // namespace

TSpeedGraph::TSpeedGraph(QWidget* parent) : QWidget(parent) {
    // Registering the type lets a series travel as the argument of a queued signal; the static
    // does it once however many graphs are made.
    static const int registered = qRegisterMetaType<TSpeedGraphSeries>();
    (void)registered;
    setMinimumSize(150, 150);
    setAutoFillBackground(true);
}

void TSpeedGraph::SetSeries(const TSpeedGraphSeries& series) {
    m_series = series;
    // update() just schedules the painting, so several changes in a row may end in one repaint.
    update();
}

void TSpeedGraph::Clear() {
    m_series = {};
    update();
}

void TSpeedGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const QColor text = palette().color(QPalette::WindowText);
    // Returning here also protects the code below, which calls front() and back() on the points.
    if (m_series.points.empty()) {
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         Text(Translate("tstGraphEmpty",
                                        "The speed by position appears here after a run that "
                                        "streams the target.")));
        return;
    }
    struct TLine {
        TSpeedDirection direction;
        QColor color;
        std::string name;
        TSpeedFigures figures;
    };
    std::vector<TLine> lines;
    const std::pair<TSpeedDirection, std::string> directions[] = {
        {TSpeedDirection::Write, Translate("tstGraphWriting", "Writing")},
        {TSpeedDirection::Read, Translate("tstGraphReading", "Reading")},
    };
    // A direction for which FiguresOf gives nothing gets neither a line nor a legend entry, so a
    // run that only read shows reading alone.
    for (const auto& [direction, name] : directions)
        if (const std::optional<TSpeedFigures> figures = FiguresOf(m_series.points, direction))
            lines.push_back({direction,
                             direction == TSpeedDirection::Write ? kWriteColor : kReadColor, name,
                             *figures});
    // The peak is taken over both directions, so that the two lines can be compared on one axis.
    double peak = 0;
    for (const TSpeedPoint& point : m_series.points)
        peak = std::max({peak, point.readMBps, point.writeMBps});
    const double top = AxisTop(peak);
    // The last point's end stands for the end of the position axis, which relies on the points
    // being in rising order of position.
    const int64_t end = m_series.points.back().to;

    // Two legend lines per direction above the plot, the speed axis's numbers at its left,
    // and below it the ends of the target, the axis's caption and what the ring marks.
    const int axisWidth = std::max(metrics.horizontalAdvance(AxisNumber(top)),
                                   metrics.horizontalAdvance(QStringLiteral("MB/s")));
    // With two directions and a line height of 16 this is 68 pixels, and the plot begins at 100,
    // below the line for the axis's unit.
    const int legendHeight = static_cast<int>(lines.size()) * 2 * line + 4;
    // The five line heights taken off are two above the plot and three below it (ends, caption,
    // note). The floor of 10 keeps a drawable plot in a small widget: at a height of 150 with 16
    // pixel lines the difference would be negative.
    const QRect plot(axisWidth + 10, legendHeight + line * 2,
                     std::max(10, width() - axisWidth - 20),
                     std::max(10, height() - legendHeight - line * 5 - 8));

    painter.setPen(QPen(palette().color(QPalette::Mid), 0, Qt::DotLine));
    for (int i = 1; i <= 4; ++i) {
        const int y = plot.bottom() - plot.height() * i / 4;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    painter.setPen(text);
    painter.drawRect(plot);
    painter.drawText(QRect(0, plot.top() - line * 2 + 2, plot.left() + 40, line),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("MB/s"));
    for (const double value : {top, top / 2, 0.0}) {
        // Pixel rows count downwards, so a value's share of the axis is taken off the bottom edge;
        // top / 2 lands halfway up.
        const int y = plot.bottom() - static_cast<int>(plot.height() * (value / top));
        painter.drawText(QRect(0, y - line / 2, plot.left() - 4, line),
                         Qt::AlignRight | Qt::AlignVCenter, AxisNumber(value));
    }
    const QRect below(plot.left(), plot.bottom() + 2, plot.width(), line);
    painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, Text(PositionText(0)));
    painter.drawText(below, Qt::AlignRight | Qt::AlignTop, Text(PositionText(end)));
    painter.drawText(below.translated(0, line), Qt::AlignHCenter | Qt::AlignTop,
                     Text(Translate("tstGraphPosition", "position on the target")));
    // The note starts below the two caption lines and ends just above the widget's lower edge,
    // which is what the 8 spare pixels in the plot's height leave room for.
    const int noteY = plot.bottom() + line * 2 + 6;
    painter.setPen(QPen(kSlowestColor, 2));
    painter.drawEllipse(QPointF(plot.left() + 5, noteY + line / 2.0), 4, 4);
    painter.setPen(text);
    painter.drawText(QRect(plot.left() + 14, noteY, plot.width() - 14, line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     Text(Translate("tstGraphSlowest", "the slowest stretch")));

    // The division is done in double, as the integer quotient of an offset and the end would be 0
    // nearly everywhere.
    const auto xOf = [&](int64_t offset) {
        return plot.left() +
               plot.width() * (static_cast<double>(offset) / static_cast<double>(end));
    };
    const auto yOf = [&](double mbps) { return plot.bottom() - plot.height() * (mbps / top); };
    for (std::size_t row = 0; row < lines.size(); ++row) {
        const TLine& entry = lines[row];
        // A line through neighbouring stretches; where nothing moved this way, or the run
        // moved only parts of the target (the speed check's regions), a gap, and each
        // stretch also shows as a dot.
        QPainterPath path;
        std::vector<QPointF> dots;
        // No stretch starts at -1, so the first one drawn begins a new piece of the path.
        int64_t lastEnd = -1;
        const TSpeedPoint* slowest = nullptr;
        for (const TSpeedPoint& point : m_series.points) {
            const double speed = SpeedOf(point, entry.direction);
            // Forgetting the last end breaks the line, even if the next stretch with a speed
            // follows directly on this one.
            if (speed <= 0) {
                lastEnd = -1;
                continue;
            }
            // The slowest stretch is found again by its start offset, since the figures hold its
            // position and speed but not its index. The pointer stays valid because the series
            // does not change while painting.
            if (point.from == entry.figures.slowestFrom)
                slowest = &point;
            // A stretch is drawn at its middle: one from 0 to 10 with an end of 100 sits at 5
            // percent of the width.
            const QPointF at(xOf((point.from + point.to) / 2), yOf(speed));
            if (point.from == lastEnd)
                path.lineTo(at);
            else
                path.moveTo(at);
            lastEnd = point.to;
            dots.push_back(at);
        }
        painter.setPen(QPen(entry.color, 2));
        // With a brush set, drawPath would fill the area the path encloses.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // Compares the span covered with what as many stretches of the first one's length would
        // fill. Four adjoining stretches of 10 span 40, not more than 4 * 10, so no dots; three at
        // 0, 50 and 90 span 100 against 30, so they get dots, without which a lone stretch would
        // not show.
        const bool sparse = m_series.points.back().to - m_series.points.front().from >
                            static_cast<int64_t>(m_series.points.size()) *
                                (m_series.points.front().to - m_series.points.front().from);
        if (sparse) {
            painter.setBrush(entry.color);
            for (const QPointF& dot : dots)
                painter.drawEllipse(dot, 2.5, 2.5);
            // The ring drawn next must stay hollow.
            painter.setBrush(Qt::NoBrush);
        }
        if (slowest) {
            painter.setPen(QPen(kSlowestColor, 2));
            painter.drawEllipse(
                QPointF(xOf((slowest->from + slowest->to) / 2), yOf(entry.figures.slowestMBps)), 5,
                5);
        }

        // Row 0 takes the first two text lines and row 1 the next two, matching the two lines per
        // direction counted in legendHeight.
        const int y = 2 + static_cast<int>(row) * 2 * line;
        painter.fillRect(QRect(4, y + line / 2 - 2, 16, 4), entry.color);
        painter.setPen(text);
        painter.drawText(QRect(26, y, width() - 30, line), Qt::AlignLeft | Qt::AlignVCenter,
                         Text(SafeFormat(Translate("tstGraphLegend", "%s: %s average"),
                                         {entry.name, SpeedText(entry.figures.averageMBps)})));
        painter.drawText(QRect(26, y + line, width() - 30, line), Qt::AlignLeft | Qt::AlignVCenter,
                         Text(SafeFormat(Translate("tstGraphSlowestAt", "slowest %s at %s"),
                                         {SpeedText(entry.figures.slowestMBps),
                                          PositionText(entry.figures.slowestFrom)})));
    }
}

}  // namespace drovask
