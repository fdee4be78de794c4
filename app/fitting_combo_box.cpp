#include "app/fitting_combo_box.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace drovask {

int FitDropDownWidth(const QComboBox& list) {
    const QFontMetrics metrics(list.font());
    int widest = 0;
    for (int i = 0; i < list.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(list.itemText(i)));
    // A 120-pixel box with a 200-pixel entry gives 205.
    return std::max(list.width(), widest + 5);
}

void TFittingComboBox::showPopup() {
    view()->setMinimumWidth(FitDropDownWidth(*this));
    m_popupShown = true;
    QComboBox::showPopup();
    // The open list's frame is made by the first showPopup; a click outside hides it
    // without hidePopup, so its hide event is what tells.
    QWidget* popup = view()->window();
    if (popup != window() && popup != m_watchedPopup) {
        popup->installEventFilter(this);
        m_watchedPopup = popup;
    }
    if (!view()->isVisible()) {
        m_popupShown = false;  // nothing to show
        emit popupHidden();
    }
}

bool TFittingComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedPopup && event->type() == QEvent::Hide && m_popupShown) {
        m_popupShown = false;
        emit popupHidden();
    }
    return QComboBox::eventFilter(watched, event);
}

}  // namespace drovask
