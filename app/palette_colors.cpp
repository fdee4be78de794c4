/*
 * Fits colours designed for a light window to the user's palette and builds a dark palette.
 * ShownColor asks IsDarkPalette first, which looks at the Window role alone; the palette from
 * DarkPalette has a window of 53 of 255, about 0.21, and so counts as dark.
 */
#include "app/palette_colors.h"

namespace drovask {

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor ShownColor(const QColor& designed, const QPalette& palette) {
    if (!IsDarkPalette(palette))
        return designed;
    // Dark greys go to the text colour here; navy (0, 0, 128) is as dark but fully saturated, so
    // it falls through to the lift below.
    if (designed.hslSaturationF() < 0.1 && designed.lightnessF() < 0.5)
        return palette.color(QPalette::WindowText);
    if (designed.lightnessF() >= 0.7)
        return designed;
    // Pure blue, lightness 0.5, becomes about (128, 128, 255).
    return QColor::fromHslF(designed.hslHueF(), designed.hslSaturationF(), 0.75);
}

}  // namespace drovask

namespace drovask {

QPalette DarkPalette() {
    QPalette palette;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    const QColor disabled(127, 127, 127);
    // The calls without a group set every group, so the disabled greys must come after them.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return palette;
}

}  // namespace drovask
