#pragma once
// Where the style shows no focus: Fusion draws the default button alike with and without
// the focus (both get the highlighted outline), and a text view's frame never shows it.
// This style adds the style's own focus rectangle to both while they have the keyboard
// focus, so that Tab always shows where it is. Without a base it follows the
// application's style.
#include <QProxyStyle>

namespace drovask {

class TFocusRingStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// Gives widget the focus ring above; the style lives as long as widget.
void ShowFocusRing(QWidget& widget);

}  // namespace drovask
