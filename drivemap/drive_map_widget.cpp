/*
 * Paints a drive map snapshot as a grid of coloured blocks into an offscreen image and copies that
 * image to the screen. SetSnapshot and resizeEvent only mark the image stale; the next paintEvent
 * has Render redraw it, which lays out the grid and hands the blocks row by row to DrawBlock.
 * SnapshotOf reads the live model, so it belongs on the thread that owns the model.
 */
#include "drivemap/drive_map_widget.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace drovask {

TDriveMapSnapshot SnapshotOf(const TDriveMap& map) {
    TDriveMapSnapshot snapshot;
    snapshot.maxHorizontal = map.MaxHorizontal();
    snapshot.maxVertical = map.MaxVertical();
    snapshot.blockSpacing = map.BlockSpacing();
    snapshot.borderWidth = map.BorderWidth();
    snapshot.min = map.Min();
    snapshot.max = map.Max();
    snapshot.unitsPerBlock = map.UnitsPerBlock();
    snapshot.lastBlockSize = map.LastBlockSize();
    snapshot.color = map.Color();
    snapshot.colors = map.BlockColors();
    snapshot.borderColors = map.BlockBorderColors();
    return snapshot;
}

QColor ToQColor(TColor color, const QPalette& palette) {
    if ((color >> 24) == 0xFF)
        return palette.color(QPalette::Window);  // clBtnFace and the other system colours
    // Red is the low byte: clBlue, 0xFF0000, gives red 0, green 0, blue 255.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TDriveMapWidget::TDriveMapWidget(QWidget* parent) : QWidget(parent) {
    // A queued signal carries its arguments through Qt's meta-type system, so the type is
    // registered before a snapshot can arrive; the static runs this once.
    static const int registered = qRegisterMetaType<TDriveMapSnapshot>();
    (void)registered;
    resize(200, 200);
    setAttribute(Qt::WA_OpaquePaintEvent);
    TDriveMap defaults;
    m_snapshot = SnapshotOf(defaults);
}

void TDriveMapWidget::SetSnapshot(const TDriveMapSnapshot& snapshot) {
    if (snapshot == m_snapshot)
        return;
    m_snapshot = snapshot;
    m_dirty = true;
    update();
}

void TDriveMapWidget::resizeEvent(QResizeEvent* event) {
    m_dirty = true;
    QWidget::resizeEvent(event);
}

void TDriveMapWidget::paintEvent(QPaintEvent*) {
    if (m_dirty || m_image.size() != size())
        Render();
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);  // the whole map in one copy, so nothing flickers
}

const QImage& TDriveMapWidget::Render() {
    ++m_renderCount;
    m_dirty = false;
    const int width = std::max(this->width(), 1);
    const int height = std::max(this->height(), 1);
    if (m_image.size() != QSize(width, height))
        m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(ToQColor(m_snapshot.color, palette()));

    const TDriveMapSnapshot& s = m_snapshot;
    if (s.maxHorizontal < 1 || s.maxVertical < 1 || s.unitsPerBlock < 1)
        return m_image;
    const int spacing = s.blockSpacing;
    const int columns = s.maxHorizontal;
    const int rows = s.maxVertical;
    // Gaps lie between blocks and at both edges: 200 pixels, 10 columns and spacing 1 give (200 -
    // 11) / 10 = 18, and x0 = (200 - 190) / 2 = 5 shares out the pixels the division left over.
    const int blockWidth = (width - (columns + 1) * spacing) / columns;
    const int blockHeight = (height - (rows + 1) * spacing) / rows;
    if (blockWidth <= 0 || blockHeight <= 0)
        return m_image;
    const int x0 = (width - columns * (blockWidth + spacing)) / 2;
    int y = (height - rows * (blockHeight + spacing)) / 2;

    QPainter painter(&m_image);
    const int64_t units = s.max - s.min;
    std::size_t index = 0;
    for (int row = 0; row < rows; ++row) {
        int x = x0;
        for (int column = 0; column < columns; ++column, ++index) {
            if (index >= s.colors.size() || static_cast<int64_t>(index) * s.unitsPerBlock >= units)
                return m_image;
            DrawBlock(painter, index, x, y, blockWidth, blockHeight);
            x += blockWidth + spacing;
        }
        y += blockHeight + spacing;
    }
    return m_image;
}

void TDriveMapWidget::DrawBlock(QPainter& painter, std::size_t index, int x, int y, int blockWidth,
                                int blockHeight) {
    const TDriveMapSnapshot& s = m_snapshot;
    const int64_t units = s.max - s.min;
    const int64_t first = static_cast<int64_t>(index) * s.unitsPerBlock;
    const int border = s.borderWidth;
    int width = blockWidth;
    // Only a block reaching past the end of the range is narrowed: with 1000 units at 11 per
    // block, block 90 starts at 990 and holds 10, so a width of 18 shrinks to 18 * 10 / 11 = 16,
    // or to 9 for bsHalf.
    if (first + s.unitsPerBlock > units && s.lastBlockSize != bsFull) {
        // Two borders and one pixel of fill, so the block's colour still shows.
        const int narrowest = 2 * border + 1;
        if (s.lastBlockSize == bsHalf) {
            width = std::max(blockWidth / 2, narrowest);
        } else {
            // The block's share of a whole block; a block holds fewer than 2^63 units.
            const __int128 share =
                static_cast<__int128>(blockWidth) * (units - first) / s.unitsPerBlock;
            width = std::max(static_cast<int>(share), narrowest);
        }
    }
    const QRect rect(x, y, width, blockHeight);
    const TColor borderColor = index < s.borderColors.size() ? s.borderColors[index] : clBlack;
    // The outline is the outer ring of the rectangle; right and bottom are exclusive.
    painter.fillRect(rect, ToQColor(borderColor, palette()));
    // A border that takes up half the block or more leaves nothing to fill, and the block shows
    // its border colour alone.
    const QRect inner = rect.adjusted(border, border, -border, -border);
    if (inner.isValid())
        painter.fillRect(inner, ToQColor(s.colors[index], palette()));
    if (m_afterBlockPaint) {
        // Last is inclusive and cut at the end of the range: block 90 above gives 990 to 999 when
        // min is 0.
        const TRange range{s.min + first, std::min(s.max - 1, s.min + first + s.unitsPerBlock - 1)};
        m_afterBlockPaint(*this, painter, rect, range);
    }
}

}  // namespace drovask
