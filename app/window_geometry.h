#pragma once
// The size the window opens at: the one it was closed at, but never larger than the
// screen's available area (less room for the frame), so that "Start!" and "Stop" stay on
// the screen after a change of screen or scale; never smaller than the window's minimum.
// The minimum is the designed size, which shows every option whole, where the screen has
// room for it; on a smaller screen (or at a large scale) the options scroll instead.
#include <QSize>

class QWidget;

namespace drovask {

QSize ClampedWindowSize(const QSize& saved, const QSize& minimum, const QSize& available);

// designed: the size that shows every option whole; smallest: what the layout needs at
// the least (the options scrolling).
QSize MinimumWindowSize(const QSize& designed, const QSize& smallest, const QSize& available);

// The available area of the screen the window is on (or of the primary screen).
QSize AvailableScreenSize(const QWidget& window);

}  // namespace drovask
