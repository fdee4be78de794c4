#include "partition_dialogs/part_edit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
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
    gbSize = Named(new QGroupBox(QStringLiteral(" Size "), this), "gbSize");
    tbSize = Named(new QSlider(Qt::Horizontal, gbSize), "tbSize");
    tbSize->setTickPosition(QSlider::TicksBelow);
    tbSize->setMinimum(0);
    lblState = Named(new QLabel(gbSize), "lblState");
    lblState->setAlignment(Qt::AlignCenter);
    lblState->setFixedWidth(300);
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
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(typeRow);
    layout->addWidget(gbSize);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tbSize, &QSlider::valueChanged, this, [this] { tbSizeChange(); });

    if (translate)
        translate(this);
    cbSystemID->setCurrentIndex(0);
    // The opening list as wide as its widest item.
    cbSystemID->view()->setMinimumWidth(cbSystemID->view()->sizeHintForColumn(0) + 5);
    tbSize->setValue(0);
    lblState->setText(SizeOfSizeText(0.0, 0.0));
    setFixedSize(std::max(340, sizeHint().width()), sizeHint().height());
}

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
    tbSizeChange();
}

void TfPartEdit::SetPositionUnits(int64_t units) {
    units = std::clamp<int64_t>(units, m_minimumUnits, m_maximumUnits);
    // The right end is the exact maximum even where the last step is a short one.
    const int64_t step =
        units == m_maximumUnits ? tbSize->maximum() : (units + m_sliderUnit - 1) / m_sliderUnit;
    tbSize->setValue(static_cast<int>(step));
}

int64_t TfPartEdit::PositionUnits() const {
    if (tbSize->value() >= tbSize->maximum())
        return m_maximumUnits;
    return std::max(int64_t{tbSize->value()} * m_sliderUnit, m_minimumUnits);
}

void TfPartEdit::SetStateText(const QString& text) {
    lblState->setText(text);
}

void TfPartEdit::tbSizeChange() {
    lblState->setText(
        SizeOfSizeText(double(PositionUnits()) * 512 / kMiB, double(m_maximumUnits) * 512 / kMiB));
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
