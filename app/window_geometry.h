#pragma once
// The size the window opens at: the one it was closed at, but never larger than the
// screen's available area (less room for the frame), so that "Start!" and "Stop" stay on
// the screen after a change of screen or scale; never smaller than the window's minimum.
#include <QSize>

namespace drovask {

QSize ClampedWindowSize(const QSize& saved, const QSize& minimum, const QSize& available);

}  // namespace drovask
