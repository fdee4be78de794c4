/*
 * Lets the user choose the type, layout and size of one partition, and converts between slider
 * steps and units of 512 bytes. Without a planner the label is worked out from the slider alone.
 * With one, a change of size, type or alignment ends in tbSizeChange, which asks the planner and
 * sets the label, the reason and the OK button from its answer. Replan rebuilds the slider's range
 * when the layout changes. A range has to be set, by SetRange or SetPlanner, before the slider has
 * more than its starting values.
 */
#include "partition_dialogs/part_edit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <limits>

#include "text/safe_format.h"
#include "text/translate.h"
#include "widgets/named_widgets.h"

namespace drovask {

namespace {

constexpr double kMiB = 1048576.0;
// In the order of the items the constructor adds to cbSystemID, since SystemID() picks by index; a
// change to one list needs the same change in the other.
constexpr uint8_t kSystemIds[] = {0x06, 0x0B, 0x0C, 0x0E};

}  // namespace

QString SizeOfSizeText(double chosenMegabytes, double largestMegabytes) {
    return QString::fromStdString(
        SafeFormat(Translate("tstMBofMB", "%n/%n"), {chosenMegabytes, largestMegabytes}));
}

TfPartEdit::TfPartEdit(QWidget* parent, const TFormTranslation& translate) : QDialog(parent) {
    setObjectName(QStringLiteral("fPartEdit"));
    setWindowTitle(QStringLiteral("New partition"));

    lblCapSystemID = Named(new QLabel(QStringLiteral("System ID:"), this), "lblCapSystemID");
    cbSystemID = Named(new QComboBox(this), "cbSystemID");
    cbSystemID->addItems({QStringLiteral("FAT16"), QStringLiteral("FAT32"),
                          QStringLiteral("FAT32 (LBA)"), QStringLiteral("FAT16 (LBA)")});
    cbActivate = Named(new QCheckBox(QStringLiteral("Active"), this), "cbActivate");
    cbActivate->setToolTip(QStringLiteral("Make this partition bootable"));
    cbAlign =
        Named(new QCheckBox(QStringLiteral("Align to 1 MB (recommended for flash memory)"), this),
              "cbAlign");
    cbAlign->setToolTip(QStringLiteral(
        "Start the partition on a 1 MB boundary and size it in whole MB, as suits the erase "
        "blocks of memory cards and USB sticks"));
    gbSize = Named(new QGroupBox(QStringLiteral(" Size "), this), "gbSize");
    tbSize = Named(new QSlider(Qt::Horizontal, gbSize), "tbSize");
    tbSize->setTickPosition(QSlider::TicksBelow);
    tbSize->setMinimum(0);
    lblState = Named(new QLabel(gbSize), "lblState");
    lblState->setAlignment(Qt::AlignCenter);
    lblState->setFixedWidth(300);
    lblReason = Named(new QLabel(gbSize), "lblReason");
    lblReason->setWordWrap(true);
    // Room for the longest reason, so that the fixed-size dialog never cuts it off.
    lblReason->setFixedSize(300, 3 * lblReason->fontMetrics().lineSpacing() + 4);
    QPalette reasonPalette = lblReason->palette();
    reasonPalette.setColor(QPalette::WindowText, Qt::red);
    lblReason->setPalette(reasonPalette);
    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnOk->setDefault(true);
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");

    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(lblCapSystemID);
    typeRow->addWidget(cbSystemID, 1);
    typeRow->addWidget(cbActivate);
    auto* sizeBox = new QVBoxLayout(gbSize);
    sizeBox->addWidget(tbSize);
    sizeBox->addWidget(lblState, 0, Qt::AlignHCenter);
    sizeBox->addWidget(lblReason, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(typeRow);
    layout->addWidget(cbAlign);
    layout->addWidget(gbSize);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tbSize, &QSlider::valueChanged, this, [this] { tbSizeChange(); });
    connect(cbSystemID, &QComboBox::currentIndexChanged, this, [this] { tbSizeChange(); });
    // clicked comes from the user only, not from setChecked, which is why SetAligned replans by
    // itself.
    connect(cbAlign, &QCheckBox::clicked, this, [this] { cbAlignClick(); });

    // Translated before the list and the dialog are measured below, as other captions can need
    // another width.
    if (translate)
        translate(this);
    cbSystemID->setCurrentIndex(0);
    // The opening list as wide as its widest item.
    cbSystemID->view()->setMinimumWidth(cbSystemID->view()->sizeHintForColumn(0) + 5);
    tbSize->setValue(0);
    lblState->setText(SizeOfSizeText(0.0, 0.0));
    setFixedSize(std::max(340, sizeHint().width()), sizeHint().height());
}

// A negative maximum counts as 0, and the minimum is brought into 0 to maximum. The units per step
// double until the steps fit an int: 3,000,000,000 units give 2 units per step and 1,500,000,000
// steps. Both ends are rounded up, so the first step is not below the minimum and the last one
// reaches the maximum.
void TfPartEdit::SetRange(int64_t minimumUnits, int64_t maximumUnits, int64_t tickUnits) {
    m_maximumUnits = std::max<int64_t>(maximumUnits, 0);
    m_minimumUnits = std::clamp<int64_t>(minimumUnits, 0, m_maximumUnits);
    m_sliderUnit = 1;
    while (m_maximumUnits / m_sliderUnit > std::numeric_limits<int>::max())
        m_sliderUnit *= 2;
    const int64_t lastStep = (m_maximumUnits + m_sliderUnit - 1) / m_sliderUnit;
    const int64_t firstStep = (m_minimumUnits + m_sliderUnit - 1) / m_sliderUnit;
    tbSize->setTickInterval(static_cast<int>(std::max<int64_t>(tickUnits / m_sliderUnit, 1)));
    tbSize->setPageStep(tbSize->tickInterval());
    tbSize->setRange(static_cast<int>(firstStep), static_cast<int>(lastStep));
    SetPositionUnits(m_maximumUnits);
    // The slider sends no valueChanged when its value stays the same, so the label is refreshed
    // here in any case.
    tbSizeChange();
}

// A size between two steps goes to the higher one: with 2 units per step, 1001 units become step
// 501, which reads back as 1002.
void TfPartEdit::SetPositionUnits(int64_t units) {
    units = std::clamp<int64_t>(units, m_minimumUnits, m_maximumUnits);
    // The right end is the exact maximum even where the last step is a short one.
    const int64_t step =
        units == m_maximumUnits ? tbSize->maximum() : (units + m_sliderUnit - 1) / m_sliderUnit;
    tbSize->setValue(static_cast<int>(step));
}

// The right end returns the stored maximum and not a product: 3,000,000,001 units at 2 per step
// end at step 1,500,000,001, which would multiply to one unit too many.
int64_t TfPartEdit::PositionUnits() const {
    if (tbSize->value() >= tbSize->maximum())
        return m_maximumUnits;
    return std::max(int64_t{tbSize->value()} * m_sliderUnit, m_minimumUnits);
}

void TfPartEdit::SetStateText(const QString& text) {
    lblState->setText(text);
}

void TfPartEdit::tbSizeChange() {
    if (!m_plan) {
        lblState->setText(SizeOfSizeText(double(PositionUnits()) * 512 / kMiB,
                                         double(m_maximumUnits) * 512 / kMiB));
        return;
    }
    // The planner is asked twice, for the thumb and for the largest size, so both figures of the
    // label are sizes of the same type and layout.
    const TPartSizePlan plan = m_plan(PositionUnits(), SystemID(), Aligned());
    const TPartSizePlan largest = m_plan(m_maximumUnits, SystemID(), Aligned());
    lblState->setText(QString::fromStdString(
        SafeFormat(Translate("tstPartSizeOf", "%n MB of %n MB"),
                   {double(plan.bytes) / kMiB, double(largest.bytes) / kMiB})));
    // A refusal hides the note, and it alone disables OK.
    lblReason->setText(QString::fromStdString(plan.refusal.empty() ? plan.note : plan.refusal));
    btnOk->setEnabled(plan.refusal.empty());
}

// The limits are stored before Replan, which reads them from the members.
void TfPartEdit::SetPlanner(TSmallestUnits smallest, TPartSizePlanner plan, int64_t maximumUnits,
                            int64_t tickUnits) {
    m_smallest = std::move(smallest);
    m_plan = std::move(plan);
    m_maximumUnits = maximumUnits;
    m_tickUnits = tickUnits;
    Replan();
}

// The range of the layout; the thumb keeps its size where the new range holds it.
void TfPartEdit::Replan() {
    // The first range puts the thumb at the largest size.
    const int64_t position = m_planned ? PositionUnits() : m_maximumUnits;
    const int64_t smallest = m_smallest ? m_smallest(Aligned()) : 0;
    // Keeps the moves of the thumb below from sending valueChanged. SetRange still refreshes the
    // label itself while the thumb is at the maximum, so the call at the end is needed for the
    // final position.
    QSignalBlocker quiet(tbSize);
    // When no size fits, minimum and maximum coincide: the slider has a single position, and the
    // planner judges that one.
    SetRange(smallest > 0 ? smallest : m_maximumUnits, m_maximumUnits, m_tickUnits);
    SetPositionUnits(position);
    m_planned = true;
    quiet.unblock();
    tbSizeChange();
}

void TfPartEdit::SetAligned(bool aligned) {
    cbAlign->setChecked(aligned);
    if (m_plan)
        Replan();
}

bool TfPartEdit::Aligned() const {
    return cbAlign->isChecked();
}

// Without a planner the box changes only what Aligned() returns.
void TfPartEdit::cbAlignClick() {
    if (m_plan)
        Replan();
}

QString TfPartEdit::ReasonText() const {
    return lblReason->text();
}

uint8_t TfPartEdit::SystemID() const {
    const int index = cbSystemID->currentIndex();
    if (index < 0 || index >= static_cast<int>(std::size(kSystemIds)))
        return 0;
    return kSystemIds[index];
}

bool TfPartEdit::Active() const {
    return cbActivate->isChecked();
}

}  // namespace drovask
