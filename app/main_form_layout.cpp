// The window's components and their arrangement: panels and group boxes stacked from
// the top as the form was designed, every component named as the form translator
// knows it.
#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/fitting_combo_box.h"
#include "app/main_form.h"
#include "app/palette_colors.h"
#include "app/window_geometry.h"
#include "drivemap/drive_map_widget.h"
#include "images/zim_format.h"
#include "options/option_rules.h"
#include "report/program_version.h"
#include "run/action_table.h"
#include "widgets/focus_ring_style.h"
#include "widgets/named_widgets.h"

namespace drovask {

namespace {

// The smallest client area in pixels, used as a floor for the platform's own needs. At the end of
// BuildLayout each side takes the larger of the two: a layout that needs 560 by 350 gives a
// minimum of 560 by 369.
constexpr int kClientWidth = 524;
constexpr int kClientHeight = 369;
constexpr int kHintPauseMs = 10000;

// The duration is set explicitly because Qt otherwise derives it from the length of the text; here
// every hint stays for 10000 ms, which is 10 seconds.
void Hint(QWidget* widget, const char* hint) {
    widget->setToolTip(QString::fromUtf8(hint));
    widget->setToolTipDuration(kHintPauseMs);
}

// Gives the frame a parent but no place: the caller still has to add it to a layout. A framed
// panel starts raised, and a caller that wants it sunken changes the shadow afterwards.
QFrame* Panel(QWidget* parent, const char* name, QFrame::Shape shape = QFrame::NoFrame) {
    auto* panel = Named(new QFrame(parent), name);
    panel->setFrameShape(shape);
    if (shape != QFrame::NoFrame)
        panel->setFrameShadow(QFrame::Raised);
    return panel;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption) {
    return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

// The parent decides which panel the button belongs to. Selection is not settled here: BuildLayout
// puts the finished buttons into button groups later.
QRadioButton* Radio(QWidget* parent, const char* name, const char* caption, const char* hint) {
    auto* button = Named(new QRadioButton(QString::fromUtf8(caption), parent), name);
    Hint(button, hint);
    return button;
}

// Passing the parent to the constructor installs the layout on that widget. A widget holds one
// layout, so call this once for each widget and use addLayout for nested rows.
QVBoxLayout* Column(QWidget* parent, int margin, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Keeps the system's fixed-pitch family and changes only its size, so columns in a list line up
// whatever the desktop's main font is.
QFont FixedFont(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    return font;
}

// Value labels: right-aligned, navy while enabled (light blue on a dark palette).
QLabel* ValueLabel(QWidget* parent, const char* name) {
    QLabel* label = Label(parent, name, "");
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = label->palette();
    const QColor navy = ShownColor(QColor(0, 0, 128), palette);
    palette.setColor(QPalette::Active, QPalette::WindowText, navy);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, navy);
    label->setPalette(palette);
    return label;
}

// Builds a dialog that lives as long as its parent and can be opened again and again. The mode
// drives the file check too: saving accepts a name that does not exist yet, opening insists on an
// existing file.
QFileDialog* ImageDialog(QWidget* parent, const char* name, const char* title,
                         QFileDialog::AcceptMode mode) {
    auto* dialog = Named(new QFileDialog(parent, QString::fromUtf8(title)), name);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    // No default suffix: the run gives a saved image the extension of its kind.
    dialog->setNameFilters({QStringLiteral("Images (*.img)"),
                            QStringLiteral("Compressed images (*.zim)"),
                            QStringLiteral("All files (*)")});
    dialog->setSizeGripEnabled(true);  // resizable; overwriting is confirmed by default
    return dialog;
}

}  // namespace

// The compression level of a .zim save, on a row of its own under the dialog's file
// type: 9 (the default) makes the smallest image, 1 the fastest save.
void TfMain::AddLevelChoice() {
    sdImage->setOption(QFileDialog::DontUseNativeDialog);  // a native dialog has no room for it
    auto* grid = qobject_cast<QGridLayout*>(sdImage->layout());
    lblZimLevel = Named(new QLabel(sdImage), "lblZimLevel");
    cbZimLevel = Named(new QComboBox(sdImage), "cbZimLevel");
    for (int level = kZimFastestLevel; level <= kZimLevel; ++level)
        cbZimLevel->addItem(QString::number(level), level);
    lblZimLevel->setBuddy(cbZimLevel);
    const int level = ValidZimLevel(m_switches.SwitchInt("/LEVEL", 1, kZimLevel));
    cbZimLevel->setCurrentIndex(cbZimLevel->findData(level));
    if (grid) {
        const int row = grid->rowCount();
        grid->addWidget(lblZimLevel, row, 0);
        grid->addWidget(cbZimLevel, row, 1);
    }
}

void TfMain::BuildLayout() {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("Drovask ") + QString::fromLatin1(ProgramVersion()));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);

    // The options and the map with the log share the width through a splitter: the user
    // can give the left column the room to show every entry whole.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    spMain = Named(new QSplitter(Qt::Horizontal, this), "spMain");
    spMain->setChildrenCollapsible(false);
    root->addWidget(spMain);

    // Left side: the options, the information panel and the progress bar. They scroll
    // where the screen has no room for them whole (a small screen, a large scale), so that
    // the window fits the screen and "Start!" and "Stop" stay on it.
    sbOptions = Named(new QScrollArea(spMain), "sbOptions");
    sbOptions->setFrameShape(QFrame::NoFrame);
    sbOptions->setFocusPolicy(Qt::NoFocus);  // its controls take the focus, it scrolls to them
    sbOptions->setWidgetResizable(true);
    spMain->addWidget(sbOptions);
    Panel5 = Panel(sbOptions, "Panel5");
    auto* left = Column(Panel5, 2, 2);

    gbAccessType = Named(new QGroupBox(QStringLiteral(" Access type "), Panel5), "gbAccessType");
    auto* accessColumn = Column(gbAccessType, 4, 0);
    rbTempFile = Radio(gbAccessType, "rbTempFile", "Use temporary file",
                       "Write/read simple temporary file, absolutely safe and minimum features "
                       "(index: 0)");
    rbLogical = Radio(gbAccessType, "rbLogical", "As logical drive (NT-based systems only)",
                      "Access on partition-level, safe for all partitions, except selected and "
                      "medium features (index: 1)");
    rbPhysical = Radio(gbAccessType, "rbPhysical", "As physical device (NT-based systems only)",
                       "Access as entire drive, unsafe for all partitions on selected device and "
                       "full features (index: 2)");
    m_accessButtons = {rbTempFile, rbLogical, rbPhysical};
    for (QRadioButton* button : m_accessButtons)
        accessColumn->addWidget(button);
    left->addWidget(gbAccessType);

    Panel1 = Panel(Panel5, "Panel1", QFrame::Panel);
    static_cast<QFrame*>(Panel1)->setFrameShadow(QFrame::Sunken);
    auto* panel1Row = new QHBoxLayout(Panel1);
    panel1Row->setContentsMargins(3, 3, 3, 3);
    pcDeviceSelect = Named(new QStackedWidget(Panel1), "pcDeviceSelect");
    auto* tsDrive = Named(new QWidget(pcDeviceSelect), "tsDrive");
    tsDrive->setWindowTitle(QStringLiteral("Temporary file"));
    auto* driveRow = new QHBoxLayout(tsDrive);
    driveRow->setContentsMargins(0, 0, 0, 0);
    driveRow->addWidget(Label(tsDrive, "lblCapDrive", "Drive:"));
    cbDrive = Named(new TFittingComboBox(tsDrive), "cbDrive");
    driveRow->addWidget(cbDrive, 1);
    auto* tsDevice = Named(new QWidget(pcDeviceSelect), "tsDevice");
    tsDevice->setWindowTitle(QStringLiteral("Physical"));
    auto* deviceRow = new QHBoxLayout(tsDevice);
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->addWidget(Label(tsDevice, "lblCapDevice", "Device:"));
    cbDevice = Named(new TFittingComboBox(tsDevice), "cbDevice");
    deviceRow->addWidget(cbDevice, 1);
    for (QComboBox* list : {cbDrive, cbDevice}) {
        list->setFont(FixedFont(9));
        list->setEditable(false);
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(10);
        list->view()->setTextElideMode(Qt::ElideNone);
    }
    pcDeviceSelect->addWidget(tsDrive);
    pcDeviceSelect->addWidget(tsDevice);
    panel1Row->addWidget(pcDeviceSelect, 1);
    auto* panel10 = Panel(Panel1, "Panel10");
    auto* panel10Row = new QHBoxLayout(panel10);
    panel10Row->setContentsMargins(0, 0, 0, 0);
    sbRedrives = Named(new QToolButton(panel10), "sbRedrives");
    sbRedrives->setAutoRaise(true);
    sbRedrives->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    Hint(sbRedrives, "Refresh list");
    panel10Row->addWidget(sbRedrives);
    panel1Row->addWidget(panel10);
    left->addWidget(Panel1);

    auto* panel2 = Panel(Panel5, "Panel2");
    auto* panel2Row = new QHBoxLayout(panel2);
    panel2Row->setContentsMargins(0, 0, 0, 0);
    panel2Row->setSpacing(2);
    gbActionType = Named(new QGroupBox(QStringLiteral(" Action type "), panel2), "gbActionType");
    auto* actionBox = Column(gbActionType, 2, 0);
    sbActionType = Named(new QScrollArea(gbActionType), "sbActionType");
    sbActionType->setFrameShape(QFrame::NoFrame);
    // The buttons inside take the focus and show it; the box itself would be a focus stop
    // without a ring (it still scrolls to the button that has the focus).
    sbActionType->setFocusPolicy(Qt::NoFocus);
    sbActionType->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbActionType->setWidgetResizable(true);
    auto* actions = new QWidget(sbActionType);
    auto* actionColumn = Column(actions, 2, 0);
    // The actions in the order of the action table, each variant panel below its action.
    const auto variantPanel = [&] {
        auto* panel11 = Panel(actions, "Panel11", QFrame::Panel);
        panel11->setFrameShadow(QFrame::Sunken);
        auto* variantColumn = Column(panel11, 3, 0);
        for (const TPatternVariantRow& row : kPatternVariants)
            m_variantButtons.push_back(Radio(panel11, row.key, row.caption, row.hint));
        for (QRadioButton* button : m_variantButtons)
            variantColumn->addWidget(button);
        auto* patternRow = new QHBoxLayout;
        lblCapPattern = Label(panel11, "lblCapPattern", "Pattern");
        cbPattern = Named(new QComboBox(panel11), "cbPattern");
        for (const std::string& choice : PatternChoices())
            cbPattern->addItem(QString::fromStdString(choice));
        cbPattern->setCurrentIndex(-1);
        Hint(cbPattern, "Pattern for delayed write test");
        patternRow->addSpacing(16);
        patternRow->addWidget(lblCapPattern);
        patternRow->addWidget(cbPattern);
        patternRow->addStretch(1);
        variantColumn->addLayout(patternRow);
        return panel11;
    };
    const auto capacityPanel = [&] {
        auto* panel = Panel(actions, "PanelCapacity", QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        auto* capacityColumn = Column(panel, 3, 0);
        for (const TCapacityModeRow& row : kCapacityModes)
            m_capacityButtons.push_back(Radio(panel, row.key, row.caption, row.hint));
        // The probe's keep-data choice sits under the probe, which it belongs to.
        cbCapDestructive =
            Named(new QCheckBox(QStringLiteral("Do not keep the data (faster)"), panel),
                  "cbCapDestructive");
        Hint(cbCapDestructive,
             "The probe overwrites the blocks it tests without a backup, and asks before it "
             "starts");
        auto* keepRow = new QHBoxLayout;
        keepRow->addSpacing(16);
        keepRow->addWidget(cbCapDestructive);
        keepRow->addStretch(1);
        capacityColumn->addWidget(m_capacityButtons[IndexOf(TCapacityMode::Probe)]);
        capacityColumn->addLayout(keepRow);
        capacityColumn->addWidget(m_capacityButtons[IndexOf(TCapacityMode::FullTest)]);
        return panel;
    };
    // The save's map file sits under the save, which it belongs to.
    const auto mapFileRow = [&] {
        cbMapFile = Named(
            new QCheckBox(QStringLiteral("Keep a map file to resume and retry later"), actions),
            "cbMapFile");
        cbMapFile->setChecked(true);
        Hint(cbMapFile,
             "A raw image keeps a map of what was read beside it (its name with .map added, "
             "as GNU ddrescue reads it): a save of the same image goes on where it ended");
        auto* row = new QHBoxLayout;
        row->addSpacing(16);
        row->addWidget(cbMapFile);
        row->addStretch(1);
        return row;
    };
    // The speed check's keep-data choice sits under it, as the probe's under the probe.
    const auto speedKeepRow = [&] {
        cbSpeedDestructive =
            Named(new QCheckBox(QStringLiteral("Do not keep the data (faster)"), actions),
                  "cbSpeedDestructive");
        Hint(cbSpeedDestructive,
             "The check overwrites its regions without a backup, and asks before it starts");
        auto* row = new QHBoxLayout;
        row->addSpacing(16);
        row->addWidget(cbSpeedDestructive);
        row->addStretch(1);
        return row;
    };
    for (const TActionRow& row : kActions) {
        m_actionButtons.push_back(Radio(actions, row.key, row.caption, row.hint));
        actionColumn->addWidget(m_actionButtons.back());
        if (row.action == TAction::Save)
            actionColumn->addLayout(mapFileRow());
        if (row.action == TAction::SpeedCheck)
            actionColumn->addLayout(speedKeepRow());
        switch (row.variants) {
            case TVariantChoice::PatternVariants:
                actionColumn->addWidget(variantPanel());
                break;
            case TVariantChoice::CapacityModes:
                actionColumn->addWidget(capacityPanel());
                break;
            case TVariantChoice::None:
                break;
        }
    }
    actionColumn->addStretch(1);
    sbActionType->setWidget(actions);
    actionBox->addWidget(sbActionType);
    panel2Row->addWidget(gbActionType, 1);

    gbTestLength = Named(new QGroupBox(QStringLiteral(" Test length "), panel2), "gbTestLength");
    auto* lengthColumn = Column(gbTestLength, 4, 0);
    auto* rbOnePass = Radio(gbTestLength, "rbOnePass", "One full pass",
                            "Perform one cycle of selected test and stop (index: 0)");
    auto* rbContinous = Radio(gbTestLength, "rbContinous", "Burn it!",
                              "Continous testing until manual canel (index: 1)");
    auto* rbManual = Radio(gbTestLength, "rbManual", "Manual", "Manual cycles count (index: 2)");
    auto* rbTillError = Radio(gbTestLength, "rbTillError", "Until first error found",
                              "Perform continous test until first error found (index: 3)");
    m_testLengthButtons = {rbOnePass, rbContinous, rbManual, rbTillError};
    lengthColumn->addWidget(rbOnePass);
    lengthColumn->addWidget(rbContinous);
    auto* manualRow = new QHBoxLayout;
    manualRow->addWidget(rbManual);
    seCycles = Named(new QSpinBox(gbTestLength), "seCycles");
    seCycles->setRange(kMinCycles, kMaxCycles);
    seCycles->setValue(1);
    Hint(seCycles, "Manual cycles count");
    lblCapCycles = Label(gbTestLength, "lblCapCycles", "cycles");
    manualRow->addWidget(seCycles);
    manualRow->addWidget(lblCapCycles);
    manualRow->addStretch(1);
    lengthColumn->addLayout(manualRow);
    lengthColumn->addWidget(rbTillError);
    lengthColumn->addStretch(1);
    panel2Row->addWidget(gbTestLength);
    left->addWidget(panel2, 1);  // a taller window shows more of the action box

    // Each group of radio buttons selects one button at a time.
    for (const auto* group : {&m_accessButtons, &m_actionButtons, &m_variantButtons,
                              &m_testLengthButtons, &m_capacityButtons}) {
        auto* buttons = new QButtonGroup(this);
        for (QRadioButton* button : *group)
            buttons->addButton(button);
    }

    gbInfo = Named(new QGroupBox(QStringLiteral(" Information "), Panel5), "gbInfo");
    auto* info = new QGridLayout(gbInfo);
    info->setContentsMargins(6, 2, 6, 4);
    info->setHorizontalSpacing(6);
    info->setVerticalSpacing(1);
    lblCapCompletedCycles = Label(gbInfo, "lblCapCompletedCycles", "Completed cycles:");
    lblCompletedCycles = ValueLabel(gbInfo, "lblCompletedCycles");
    lblCapErrorsFound = Label(gbInfo, "lblCapErrorsFound", "Errors found:");
    lblErrorsFound = ValueLabel(gbInfo, "lblErrorsFound");
    lblCapReadSpeed = Label(gbInfo, "lblCapReadSpeed", "Read speed:");
    lblReadSpeed = ValueLabel(gbInfo, "lblReadSpeed");
    lblCapWriteSpeed = Label(gbInfo, "lblCapWriteSpeed", "Write speed:");
    lblWriteSpeed = ValueLabel(gbInfo, "lblWriteSpeed");
    lblCapElapsed = Label(gbInfo, "lblCapElapsed", "Elapsed:");
    lblElapsed = ValueLabel(gbInfo, "lblElapsed");
    lblCapRemain = Label(gbInfo, "lblCapRemain", "Pass remain:");
    lblRemain = ValueLabel(gbInfo, "lblRemain");
    const QLabel* rows[3][4] = {
        {lblCapCompletedCycles, lblCompletedCycles, lblCapErrorsFound, lblErrorsFound},
        {lblCapReadSpeed, lblReadSpeed, lblCapWriteSpeed, lblWriteSpeed},
        {lblCapElapsed, lblElapsed, lblCapRemain, lblRemain},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            info->addWidget(const_cast<QLabel*>(rows[row][column]), row, column);
    info->setColumnStretch(1, 1);
    info->setColumnStretch(3, 1);
    info->setColumnMinimumWidth(1,
                                fontMetrics().horizontalAdvance(QStringLiteral("0,000.00 MB/s")));
    info->setColumnMinimumWidth(3,
                                fontMetrics().horizontalAdvance(QStringLiteral("0,000.00 MB/s")));
    left->addWidget(gbInfo);

    auto* panel6 = Panel(Panel5, "Panel6");
    auto* panel6Row = new QHBoxLayout(panel6);
    panel6Row->setContentsMargins(0, 0, 0, 0);
    pbMain = Named(new QProgressBar(panel6), "pbMain");
    pbMain->setRange(0, 100);
    pbMain->setValue(0);
    pbMain->setTextVisible(true);  // the pass's percentage at a glance
    pbMain->setFormat(QStringLiteral("%p %"));
    pbMain->setMaximumHeight(16);
    {
        // Disabled with Panel5 during a run, the bar still shows how far the pass is.
        QPalette palette = pbMain->palette();
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colorRole = static_cast<QPalette::ColorRole>(role);
            palette.setColor(QPalette::Disabled, colorRole,
                             palette.color(QPalette::Active, colorRole));
        }
        pbMain->setPalette(palette);
    }
    panel6Row->addWidget(pbMain);
    left->addWidget(panel6);
    sbOptions->setWidget(Panel5);

    // Right side: the drive map, the log and the legend; "Start!" and "Stop" below.
    auto* panel3 = Panel(spMain, "Panel3");
    spMain->addWidget(panel3);
    spMain->setStretchFactor(0, 0);
    spMain->setStretchFactor(1, 1);
    auto* right = Column(panel3, 2, 2);
    pcMain = Named(new QTabWidget(panel3), "pcMain");
    // Every tab caption stays whole at the designed size (the tabs scroll only in a window
    // made narrower on a small screen, below).
    pcMain->tabBar()->setUsesScrollButtons(false);

    auto* tsDriveMap = Named(new QWidget, "tsDriveMap");
    auto* mapColumn = Column(tsDriveMap, 0, 0);
    // Whose results the map shows: they stay until the next run, whatever is chosen since.
    lblMapTarget = Label(tsDriveMap, "lblMapTarget", "");
    lblMapTarget->setContentsMargins(2, 1, 2, 1);
    lblMapTarget->setMinimumWidth(1);  // a long entry is cut, not the window widened
    mapColumn->addWidget(lblMapTarget);
    auto* panel4 = Panel(tsDriveMap, "Panel4");
    auto* panel4Layout = Column(panel4, 0, 0);
    m_driveMap = Named(new TDriveMapWidget(panel4), "DriveMap");
    m_driveMap->setMinimumSize(150, 150);
    panel4Layout->addWidget(m_driveMap);
    mapColumn->addWidget(panel4, 1);
    auto* panel8 = Panel(tsDriveMap, "Panel8");
    panel8->setMinimumHeight(15);
    // The stage names the phase ("Writing 55h, pattern 4 of 18"): it gets a row of its
    // own under the block weight, so that neither is cut at the designed width.
    auto* strip = new QVBoxLayout(panel8);
    strip->setContentsMargins(2, 0, 2, 0);
    strip->setSpacing(0);
    lblBlockWeight = Label(panel8, "lblBlockWeight", "");
    lblStage = Label(panel8, "lblStage", "");
    lblStage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblStage->setMinimumWidth(16);
    strip->addWidget(lblBlockWeight);
    strip->addWidget(lblStage);
    mapColumn->addWidget(panel8);
    pcMain->addTab(tsDriveMap, QStringLiteral("Drive map"));

    auto* tsLog = Named(new QWidget, "tsLog");
    auto* logColumn = Column(tsLog, 0, 0);
    reLog = Named(new QTextEdit(tsLog), "reLog");
    reLog->setReadOnly(true);
    // The system's fixed-pitch font lines up addresses; long lines wrap, also inside a
    // word, so that every line can be read whole at any width.
    reLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    reLog->setLineWrapMode(QTextEdit::WidgetWidth);
    reLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    reLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reLog->setUndoRedoEnabled(false);
    ShowFocusRing(*reLog);  // a read-only view shows no cursor either
    reLog->setContextMenuPolicy(Qt::CustomContextMenu);
    acSaveLog = Named(new QAction(QStringLiteral("Save log..."), this), "acSaveLog");
    logColumn->addWidget(reLog, 1);
    auto* panel12 = Panel(tsLog, "Panel12");
    auto* panel12Row = new QHBoxLayout(panel12);
    panel12Row->setContentsMargins(2, 1, 2, 1);
    cbScrollLog = Named(new QCheckBox(QStringLiteral("Scroll log"), panel12), "cbScrollLog");
    cbScrollLog->setChecked(true);
    Hint(cbScrollLog, "Limit log size by 64KB and scroll lines if exceeds");
    panel12Row->addWidget(cbScrollLog);
    logColumn->addWidget(panel12);
    pcMain->addTab(tsLog, QStringLiteral("Log"));

    auto* tsLegend = Named(new QWidget, "tsLegend");
    auto* legendColumn = Column(tsLegend, 0, 0);
    auto* panel9 = Panel(tsLegend, "Panel9");
    auto* legend = new QGridLayout(panel9);
    legend->setContentsMargins(8, 8, 8, 8);
    legend->setHorizontalSpacing(6);
    struct LegendRow {
        const char* shape;
        const char* label;
        TColor color;
        const char* caption;
        const char* hint;
    };
    const LegendRow legendRows[] = {
        {"shUntouched", "lblCapUntouched", Untouched, "Untouched", "Unprocessed block"},
        {"shRead", "lblCapRead", Read, "Read", "Block successfully read"},
        {"shVerified", "lblCapVerified", Verified, "Verified",
         "Block successfully read and its content pass CRC check"},
        {"shWritten", "lblCapWritten", Written, "Written", "Block successfully written"},
        {"shError", "lblCapError", PhysicalError, "Physical drive error",
         "This mean what one or more sectors in the block cannot be read"},
        {"shCRCError", "lblCapCRCFail", LogicalError, "Logical data error",
         "Block was successfully read, but its data CRC failed"},
        {"shWaiting", "lblCapWaiting", FailedWaiting, "Failed, read again later",
         "A save: sectors of the block failed, and are read again sector by sector after the "
         "pass"},
    };
    int row = 0;
    for (const LegendRow& entry : legendRows) {
        auto* shape = Named(new QFrame(panel9), entry.shape);
        shape->setFixedSize(17, 13);
        shape->setFrameShape(QFrame::Box);
        shape->setAutoFillBackground(true);
        QPalette palette = shape->palette();
        palette.setColor(QPalette::Window, ToQColor(entry.color, palette));
        palette.setColor(QPalette::WindowText, Qt::black);
        shape->setPalette(palette);
        QLabel* label = Label(panel9, entry.label, entry.caption);
        label->setWordWrap(true);  // a long caption takes two lines in a narrow window
        Hint(shape, entry.hint);
        Hint(label, entry.hint);
        legend->addWidget(shape, row, 0);
        legend->addWidget(label, row, 1);
        ++row;
    }
    legend->setColumnStretch(1, 1);
    legend->setRowStretch(row, 1);
    QLabel* details = Label(panel9, "lblCapDetails", "* see hints for details.");
    details->setWordWrap(true);
    legend->addWidget(details, row + 1, 1, Qt::AlignRight | Qt::AlignBottom);
    legendColumn->addWidget(panel9);
    pcMain->addTab(tsLegend, QStringLiteral("Legend"));

    auto* tsSpeed = Named(new QWidget, "tsSpeed");
    auto* speedColumn = Column(tsSpeed, 0, 0);
    m_speedGraph = Named(new TSpeedGraph(tsSpeed), "SpeedGraph");
    speedColumn->addWidget(m_speedGraph, 1);
    pcMain->addTab(tsSpeed, QStringLiteral("Speed"));
    right->addWidget(pcMain, 1);
    // The last run's answer, in the colour of its result, under the map and the log alike.
    lblVerdict = Label(panel3, "lblVerdict", "");
    lblVerdict->setWordWrap(true);
    lblVerdict->setContentsMargins(2, 1, 2, 1);
    {
        QFont bold = lblVerdict->font();
        bold.setBold(true);
        lblVerdict->setFont(bold);
    }
    lblVerdict->hide();
    right->addWidget(lblVerdict);

    auto* panel7 = Panel(panel3, "Panel7");
    auto* buttons = new QHBoxLayout(panel7);
    buttons->setContentsMargins(0, 2, 0, 2);
    buttons->addStretch(1);
    btnStart = Named(new QPushButton(QStringLiteral("Start!"), panel7), "btnStart");
    btnStop = Named(new QPushButton(QStringLiteral("Stop"), panel7), "btnStop");
    btnStart->setDefault(true);
    ShowFocusRing(*btnStart);  // the default button's outline alone does not show the focus
    btnStop->setEnabled(false);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnStop);
    right->addWidget(panel7);

    odImage = ImageDialog(this, "odImage", "Restore full image", QFileDialog::AcceptOpen);
    sdImage = ImageDialog(this, "sdImage", "Save full image", QFileDialog::AcceptSave);
    AddLevelChoice();
    sdLog = Named(new QFileDialog(this, QStringLiteral("Save log")), "sdLog");
    sdLog->setAcceptMode(QFileDialog::AcceptSave);
    sdLog->setFileMode(QFileDialog::AnyFile);
    sdLog->setNameFilters({QStringLiteral("Log files (*.log)"), QStringLiteral("All files (*)")});
    sdLog->setDefaultSuffix(QStringLiteral("log"));  // a name without extension gets .log
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            pbMain->setValue(m_progressValue);
    });
    tmrTimer = Named(new QTimer(this), "tmrTimer");
    tmrTimer->setInterval(1000);
    TranslateTexts();  // before the sizes below, which the translated texts must fit

    // The designed sizes, grown only where the platform's font needs more room: the
    // action box scrolls at the designed size, but its captions are never cut, nor the
    // test length's. The window is never smaller; a taller window gives its extra height
    // to the action box, a wider one its width to the map and the log (and to the left
    // column as far as the splitter is moved).
    // The sizes with the fonts and the style the window is shown in, and with the translated
    // texts: the layouts cached their sizes before the translation.
    ensurePolished();
    for (QWidget* widget : findChildren<QWidget*>())
        widget->updateGeometry();
    for (QLayout* layout : findChildren<QLayout*>())
        layout->invalidate();  // also the rows inside a column, which are no widgets
    sbActionType->setMinimumWidth(actions->minimumSizeHint().width() +
                                  sbActionType->verticalScrollBar()->sizeHint().width());
    gbTestLength->setMinimumWidth(std::max(137, gbTestLength->minimumSizeHint().width()));
    panel2->setMinimumHeight(std::max(131, panel2->minimumSizeHint().height()));
    Panel5->setMinimumWidth(std::max(312, Panel5->minimumSizeHint().width()));
    // "Start!" and "Stop" keep the style's width where there is room; in a window narrowed
    // to a small screen they may shrink to their captions, so that the options have the room.
    for (QPushButton* button : {btnStart, btnStop}) {
        const int margins = 2 * (button->style()->pixelMetric(QStyle::PM_ButtonMargin) +
                                 button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
        button->setMinimumWidth(
            std::min(button->minimumSizeHint().width(),
                     button->fontMetrics().horizontalAdvance(button->text()) + margins));
    }
    // The designed size shows the options whole; the window may be smaller only where the
    // screen is.
    const auto layoutMinimum = [this] {
        spMain->updateGeometry();
        layout()->invalidate();
        return minimumSizeHint();
    };
    sbOptions->setMinimumSize(Panel5->minimumSize().expandedTo(Panel5->minimumSizeHint()));
    m_optionsWidth = sbOptions->minimumWidth();
    m_designedSize = layoutMinimum().expandedTo(QSize(kClientWidth, kClientHeight));
    // Narrower than that, the options scroll and so do the tabs, rather than push "Start!"
    // and "Stop" off a small screen.
    sbOptions->setMinimumSize(0, 0);
    pcMain->tabBar()->setUsesScrollButtons(true);
    pcMain->updateGeometry();
    setMinimumSize(MinimumWindowSize(m_designedSize, layoutMinimum(), AvailableScreenSize(*this)));
    resize(minimumSize());
    RestoreWindowSize();
}

}  // namespace drovask
