#pragma once
// A drop-down list whose open list is wide enough for its longest entry, so that a
// long device description is shown whole even where the closed list is narrow. It
// tells when its open list closes, so that a refresh held back meanwhile can follow.
#include <QComboBox>

namespace drovask {

// The width of the open list: the list's own width, or the widest entry + 5 pixels.
int FitDropDownWidth(const QComboBox& list);

class TFittingComboBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
    void showPopup() override;
    // The open list is shown: its rows must not move under the pointer.
    bool PopupShown() const { return m_popupShown; }

  signals:
    // However it closed: an entry chosen, Escape, a click elsewhere.
    void popupHidden();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool m_popupShown = false;
    QObject* m_watchedPopup = nullptr;
};

}  // namespace drovask
