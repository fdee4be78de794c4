/*
 * Works out window sizes from a wished size, a lower limit and the screen's free area.
 * AvailableScreenSize supplies that area, and an invalid or empty one switches the upper limit
 * off.
 */
#include "app/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace drovask {

namespace {

// What the window manager's title bar takes, roughly; its side borders are thin.
const QSize kFrame(0, 32);

bool Known(const QSize& available) {
    return available.isValid() && !available.isEmpty();
}

}  // namespace

QSize ClampedWindowSize(const QSize& saved, const QSize& minimum, const QSize& available) {
    QSize size = saved.isValid() ? saved : minimum;
    if (Known(available))
        size = size.boundedTo(available - kFrame);
    // The minimum comes last and so wins over the screen: 1000x700 on 800x600 becomes 800x568,
    // unless the minimum is larger.
    return size.expandedTo(minimum);
}

QSize MinimumWindowSize(const QSize& designed, const QSize& smallest, const QSize& available) {
    QSize minimum = designed;
    if (Known(available))
        minimum = minimum.boundedTo(available - kFrame);
    return minimum.expandedTo(smallest);
}

QSize AvailableScreenSize(const QWidget& window) {
    const QScreen* shown = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return shown ? shown->availableGeometry().size() : QSize();
}

}  // namespace drovask
