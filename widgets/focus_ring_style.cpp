/*
 * Paints a focus rectangle over the base style's drawing of push buttons and frames. Both
 * overrides let the base draw first, so the ring ends up on top, and both need the focus state
 * together with the keyboard one, so focus gained by a mouse click alone adds no ring.
 */
#include "widgets/focus_ring_style.h"

#include <QStyleOption>
#include <QWidget>

namespace drovask {

namespace {

bool HasKeyboardFocus(const QStyleOption& option) {
    return (option.state & QStyle::State_HasFocus) &&
           (option.state & QStyle::State_KeyboardFocusChange);
}

}  // namespace

void TFocusRingStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !option || !HasKeyboardFocus(*option))
        return;
    QStyleOptionFocusRect ring;
    ring.QStyleOption::operator=(*option);
    ring.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
    // Passes through the override below, which forwards this element to the base and adds nothing,
    // as it is no PE_Frame.
    drawPrimitive(PE_FrameFocusRect, &ring, painter, widget);
}

void TFocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_Frame || !option || !HasKeyboardFocus(*option))
        return;
    QStyleOptionFocusRect ring;
    ring.QStyleOption::operator=(*option);
    ring.rect = option->rect;  // the frame itself: the view covers what lies inside it
    QProxyStyle::drawPrimitive(PE_FrameFocusRect, &ring, painter, widget);
}

void ShowFocusRing(QWidget& widget) {
    auto* style = new TFocusRingStyle;
    // QWidget::setStyle takes no ownership, so the parent is what deletes the style.
    style->setParent(&widget);
    widget.setStyle(style);
}

}  // namespace drovask
