#include "app/window_geometry.h"

namespace drovask {

namespace {

// What the window manager's title bar takes, roughly; its side borders are thin.
const QSize kFrame(0, 32);

}  // namespace

QSize ClampedWindowSize(const QSize& saved, const QSize& minimum, const QSize& available) {
    QSize size = saved.isValid() ? saved : minimum;
    if (available.isValid() && !available.isEmpty())
        size = size.boundedTo(available - kFrame);
    return size.expandedTo(minimum);
}

}  // namespace drovask
