#pragma once
// The painted drive map. The model (TDriveMap) lives with the run on the worker
// thread; this widget paints a snapshot of it that arrives through a queued signal.
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "drivemap/drive_map.h"

namespace drovask {

// What painting needs from the model, copied so that it can cross threads.
struct TDriveMapSnapshot {
    uint16_t maxHorizontal = 10;
    uint16_t maxVertical = 10;
    uint16_t blockSpacing = 1;
    uint16_t borderWidth = 1;
    int64_t min = 0;
    int64_t max = 1000;
    int64_t unitsPerBlock = 10;
    TLastBlockSize lastBlockSize = bsFull;
    TColor color = clBtnFace;
    std::vector<TColor> colors;
    std::vector<TColor> borderColors;

    bool operator==(const TDriveMapSnapshot&) const = default;
};

TDriveMapSnapshot SnapshotOf(const TDriveMap& map);

// A TColor as the screen shows it; system colours come from the palette.
QColor ToQColor(TColor color, const QPalette& palette);

class TDriveMapWidget : public QWidget {
    Q_OBJECT
  public:
    using TPaintBlock = std::function<void(TDriveMapWidget& sender, QPainter& canvas,
                                           const QRect& rect, const TRange& range)>;

    explicit TDriveMapWidget(QWidget* parent = nullptr);

    const TDriveMapSnapshot& Snapshot() const { return m_snapshot; }
    // Called after each block is drawn into the offscreen image; takes effect at the next paint.
    void SetAfterBlockPaint(TPaintBlock handler) { m_afterBlockPaint = std::move(handler); }

    // Draws the whole map into the offscreen image (sized to the widget) and returns it.
    const QImage& Render();
    // How often the offscreen image was drawn: a snapshot equal to the shown one costs nothing.
    int RenderCount() const { return m_renderCount; }

  public slots:
    // Repaints only when the snapshot differs from the one shown.
    void SetSnapshot(const drovask::TDriveMapSnapshot& snapshot);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void DrawBlock(QPainter& painter, std::size_t index, int x, int y, int width, int height);

    TDriveMapSnapshot m_snapshot;
    TPaintBlock m_afterBlockPaint;
    QImage m_image;
    bool m_dirty = true;
    int m_renderCount = 0;
};

}  // namespace drovask

Q_DECLARE_METATYPE(drovask::TDriveMapSnapshot)
