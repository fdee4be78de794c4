#include "app/palette_colors.h"

namespace drovask {

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor ShownColor(const QColor& designed, const QPalette& palette) {
    if (!IsDarkPalette(palette))
        return designed;
    if (designed.hslSaturationF() < 0.1 && designed.lightnessF() < 0.5)
        return palette.color(QPalette::WindowText);
    if (designed.lightnessF() >= 0.7)
        return designed;
    return QColor::fromHslF(designed.hslHueF(), designed.hslSaturationF(), 0.75);
}

}  // namespace drovask
