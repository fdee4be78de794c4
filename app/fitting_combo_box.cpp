/*
 * Measures the entries anew at each opening of the popup, so that a changed list or font is taken
 * into account.
 */
#include "app/fitting_combo_box.h"

#include <QAbstractItemView>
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
    QComboBox::showPopup();
}

}  // namespace drovask
