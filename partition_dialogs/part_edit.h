#pragma once
// The "New partition" dialog: the type, the active flag and the size of a partition about
// to be made in one empty entry. It computes nothing beyond its size label.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace drovask {

// Translates a dialog's captions and hints by its widgets' names (the window's translator).
using TFormTranslation = std::function<void(QWidget* form)>;

// What a position of the slider makes: the partition's size, or why it cannot be made
// (refusal), and what the user should know of it (note).
struct TPartSizePlan {
    int64_t bytes = 0;
    std::string refusal;
    std::string note;
};
// The plan for a size in units of 512 bytes, a type and the layout (aligned: 1 MiB).
using TPartSizePlanner =
    std::function<TPartSizePlan(int64_t units, uint8_t systemId, bool aligned)>;
// The smallest size in units that makes a partition of the layout; 0: none fits.
using TSmallestUnits = std::function<int64_t(bool aligned)>;

class TfPartEdit : public QDialog {
    Q_OBJECT
  public:
    TfPartEdit(QWidget* parent, const TFormTranslation& translate);

    // The size range in units of 512 bytes: minimumUnits (one cylinder: no smaller
    // partition can be made) up to maximumUnits, the thumb at the maximum, a tick every
    // tickUnits. A slider holds 31 bits: above that, one step of the thumb is a
    // power-of-two number of units (SliderUnit), and the thumb at its right end still
    // stands for maximumUnits exactly.
    void SetRange(int64_t minimumUnits, int64_t maximumUnits, int64_t tickUnits);
    void SetPositionUnits(int64_t units);
    int64_t MaximumUnits() const { return m_maximumUnits; }
    int64_t SliderUnit() const { return m_sliderUnit; }
    // The chosen size in units of 512 bytes.
    int64_t PositionUnits() const;
    // The label, as the Partitions dialog sets it before the dialog is shown.
    void SetStateText(const QString& text);

    // With a planner the slider runs from the smallest size of the layout to maximumUnits,
    // the label shows the size the partition will have, and a size the type cannot hold
    // is refused beside the slider (OK stays disabled) while the dialog stays open.
    void SetPlanner(TSmallestUnits smallest, TPartSizePlanner plan, int64_t maximumUnits,
                    int64_t tickUnits);
    void SetAligned(bool aligned);
    bool Aligned() const;
    // The refusal or note beside the slider; empty when there is none.
    QString ReasonText() const;

    // The chosen type by the list's index (whatever the items read): 06h, 0Bh, 0Ch,
    // 0Eh; 0 with no choice.
    uint8_t SystemID() const;
    bool Active() const;

  private:
    void tbSizeChange();
    void cbAlignClick();
    void Replan();

    QLabel* lblCapSystemID = nullptr;
    QComboBox* cbSystemID = nullptr;
    QCheckBox* cbActivate = nullptr;
    QCheckBox* cbAlign = nullptr;
    QLabel* lblReason = nullptr;
    QGroupBox* gbSize = nullptr;
    QSlider* tbSize = nullptr;
    QLabel* lblState = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    int64_t m_minimumUnits = 0;
    int64_t m_maximumUnits = 0;
    int64_t m_sliderUnit = 1;
    int64_t m_tickUnits = 1;
    bool m_planned = false;  // the planner's range was set once
    TSmallestUnits m_smallest;
    TPartSizePlanner m_plan;
};

// "%n/%n" of the two sizes in MB.
QString SizeOfSizeText(double chosenMegabytes, double largestMegabytes);

}  // namespace drovask
