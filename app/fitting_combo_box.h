#pragma once
// A drop-down list whose open list is wide enough for its longest entry, so that a
// long device description is shown whole even where the closed list is narrow.
#include <QComboBox>

namespace drovask {

// The width of the open list: the list's own width, or the widest entry + 5 pixels.
int FitDropDownWidth(const QComboBox& list);

class TFittingComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;
    void showPopup() override;
};

}  // namespace drovask
