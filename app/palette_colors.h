#pragma once
// The window's fixed colours (the navy values, the log's and the verdict's colours) on
// the user's palette: a palette whose window colour is dark gets a light counterpart of
// each, with the same hue; a light palette keeps the designed colours.
#include <QColor>
#include <QPalette>

namespace drovask {

bool IsDarkPalette(const QPalette& palette);

// The designed colour as it is shown on palette. Black (the log's normal lines) becomes
// the palette's own text colour on a dark palette.
QColor ShownColor(const QColor& designed, const QPalette& palette);

}  // namespace drovask

namespace drovask {

// A dark palette on the Fusion style, for a desktop whose dark theme Qt does not follow
// (DROVASK_PALETTE=dark in the program's environment).
QPalette DarkPalette();

}  // namespace drovask
