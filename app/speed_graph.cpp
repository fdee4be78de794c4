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

// A round top for the speed axis: 1, 2 or 5 times a power of ten, at or above the peak.
double AxisTop(double peak) {
    if (peak <= 0)
        return 1.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(peak)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * magnitude >= peak)
            return step * magnitude;
    return 10.0 * magnitude;
}

}  // namespace

TSpeedGraph::TSpeedGraph(QWidget* parent) : QWidget(parent) {
    static const int registered = qRegisterMetaType<TSpeedGraphSeries>();
    (void)registered;
    setMinimumSize(150, 150);
    setAutoFillBackground(true);
}

void TSpeedGraph::SetSeries(const TSpeedGraphSeries& series) {
    m_series = series;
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
    if (m_series.points.empty()) {
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                         Text(Translate("tstGraphEmpty",
                                        "The speed by position appears here after a run that "
                                        "streams the target.")));
        return;
    }
    double peak = 0;
    for (const TSpeedPoint& point : m_series.points)
        peak = std::max({peak, point.readMBps, point.writeMBps});
    const double top = AxisTop(peak);
    const int64_t end = m_series.points.back().to;
    const QString topText = Text(SpeedText(top));
    const QRect plot(metrics.horizontalAdvance(topText) + 10, line * 2 + 8,
                     std::max(10, width() - metrics.horizontalAdvance(topText) - 24),
                     std::max(10, height() - line * 4 - 16));

    // Axes and grid: MB/s up, the place on the target across.
    painter.setPen(QPen(palette().color(QPalette::Mid), 0, Qt::DotLine));
    for (int i = 1; i <= 4; ++i) {
        const int y = plot.bottom() - plot.height() * i / 4;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(plot);
    painter.drawText(QRect(0, plot.top() - line / 2, plot.left() - 4, line),
                     Qt::AlignRight | Qt::AlignVCenter, topText);
    painter.drawText(QRect(0, plot.bottom() - line / 2, plot.left() - 4, line),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), line),
                     Qt::AlignLeft | Qt::AlignTop, Text(PositionText(0)));
    painter.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), line),
                     Qt::AlignRight | Qt::AlignTop, Text(PositionText(end)));
    painter.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), line), Qt::AlignHCenter,
                     Text(Translate("tstGraphPosition", "position on the target")));

    const auto xOf = [&](int64_t offset) {
        return plot.left() +
               plot.width() * (static_cast<double>(offset) / static_cast<double>(end));
    };
    const auto yOf = [&](double mbps) { return plot.bottom() - plot.height() * (mbps / top); };

    struct TLine {
        TSpeedDirection direction;
        QColor color;
        std::string name;
    };
    const TLine lines[] = {
        {TSpeedDirection::Write, kWriteColor, Translate("tstGraphWriting", "Writing")},
        {TSpeedDirection::Read, kReadColor, Translate("tstGraphReading", "Reading")},
    };
    int legendX = plot.left();
    int legendRow = 0;
    for (const TLine& entry : lines) {
        const std::optional<TSpeedFigures> figures = FiguresOf(m_series.points, entry.direction);
        if (!figures)
            continue;
        QPainterPath path;
        bool drawing = false;
        for (const TSpeedPoint& point : m_series.points) {
            const double speed =
                entry.direction == TSpeedDirection::Read ? point.readMBps : point.writeMBps;
            if (speed <= 0) {
                drawing = false;  // a gap where nothing moved this way
                continue;
            }
            const QPointF at(xOf((point.from + point.to) / 2), yOf(speed));
            if (drawing)
                path.lineTo(at);
            else
                path.moveTo(at);
            drawing = true;
        }
        painter.setPen(QPen(entry.color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);

        // The slowest stretch: a red ring on the line and its figure in the legend.
        const TSpeedPoint* slowest = nullptr;
        for (const TSpeedPoint& point : m_series.points)
            if (point.from == figures->slowestFrom)
                slowest = &point;
        if (slowest) {
            const QPointF at(xOf((slowest->from + slowest->to) / 2), yOf(figures->slowestMBps));
            painter.setPen(QPen(kSlowestColor, 2));
            painter.drawEllipse(at, 5, 5);
        }
        const QString legend =
            Text(SafeFormat(Translate("tstGraphLegend", "%s: %s average, slowest %s at %s"),
                            {entry.name, SpeedText(figures->averageMBps),
                             SpeedText(figures->slowestMBps), PositionText(figures->slowestFrom)}));
        const int y = 4 + legendRow * line;
        painter.fillRect(QRect(legendX, y + line / 2 - 2, 16, 4), entry.color);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(legendX + 22, y, width() - legendX - 22, line),
                         Qt::AlignLeft | Qt::AlignVCenter, legend);
        ++legendRow;
    }
    painter.setPen(QPen(kSlowestColor, 2));
    const int noteY = plot.bottom() + line + 6;
    painter.drawEllipse(QPointF(plot.left() + 5, noteY + line / 2.0), 4, 4);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(plot.left() + 14, noteY, plot.width() - 14, line),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     Text(Translate("tstGraphSlowest", "the slowest stretch")));
}

}  // namespace drovask
