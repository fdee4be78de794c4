#include "app/main_form.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/fitting_combo_box.h"
#include "app/gui_call.h"
#include "app/gui_run_view.h"
#include "app/list_refresher.h"
#include "app/log_view.h"
#include "app/palette_colors.h"
#include "app/window_geometry.h"
#include "drivemap/drive_map.h"
#include "drivemap/drive_map_widget.h"
#include "engine/log_colors.h"
#include "engine/run_events.h"
#include "images/image_kind.h"
#include "images/rescue_save.h"
#include "images/zim_format.h"
#include "mui/program_dictionary.h"
#include "options/run_selection.h"
#include "partition_dialogs/part_form.h"
#include "platform/stop_signals.h"
#include "platform/system_error.h"
#include "report/report_target.h"
#include "run/drive_map_setup.h"
#include "run/log_file.h"
#include "run/partition_editor.h"
#include "run/remaining_time.h"
#include "run/run_log_lines.h"
#include "text/safe_format.h"
#include "text/text_routines.h"
#include "text/translate.h"
#include "widgets/qt_text.h"

namespace drovask {

namespace {

// The values index the groups array in ConnectHandlers, so both must keep the same order, with
// ogAccess first and ogCapacity last as the bounds of its loop.
enum TOptionGroup { ogAccess, ogAction, ogVariant, ogTestLength, ogCapacity };

QMessageBox::Icon BoxIcon(TMsgIcon icon) {
    switch (icon) {
        case TMsgIcon::Information:
            return QMessageBox::Information;
        case TMsgIcon::Warning:
            return QMessageBox::Warning;
        case TMsgIcon::Error:
            return QMessageBox::Critical;
        case TMsgIcon::Question:
            break;
    }
    return QMessageBox::Question;
}

QMessageBox::StandardButtons BoxButtons(TMsgButtons buttons) {
    switch (buttons) {
        case TMsgButtons::Ok:
            return QMessageBox::Ok;
        case TMsgButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case TMsgButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case TMsgButtons::YesNoCancel:
            break;
    }
    return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
}

// The button of the answer that destroys nothing: Enter or Escape alone never agrees.
QMessageBox::StandardButton SafeButton(TMsgButtons buttons) {
    // SafeAnswer never gives Yes, so the default branch is the box with Ok alone: YesNo leads to
    // No, OkCancel and YesNoCancel to Cancel, Ok to Ok.
    switch (SafeAnswer(buttons)) {
        case TMsgAnswer::No:
            return QMessageBox::No;
        case TMsgAnswer::Cancel:
            return QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

TMsgAnswer AnswerOf(int button, TMsgButtons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return TMsgAnswer::Ok;
        case QMessageBox::Yes:
            return TMsgAnswer::Yes;
        case QMessageBox::No:
            return TMsgAnswer::No;
        case QMessageBox::Cancel:
            return TMsgAnswer::Cancel;
        default:
            return SafeAnswer(buttons);  // closed without an answer
    }
}

}  // namespace

TfMain::TfMain(TSwitches switches, TDeviceSources sources, QWidget* parent)
    : TfMain(std::move(switches), std::move(sources), TListMode{}, parent) {}

TfMain::TfMain(TSwitches switches, TDeviceSources sources, TListMode listMode, QWidget* parent)
    : QWidget(parent),
      m_switches(std::move(switches)),
      m_lists(std::move(sources)),
      m_listMode(listMode) {
    m_refresher = new TListRefresher(this);
    connect(m_refresher, &TListRefresher::collected, this, &TfMain::ListsCollected);
    connect(m_refresher, &TListRefresher::devicesChanged, this,
            [this] { RequestRefresh(TRefreshKind::HotPlug); });
    BuildLayout();
    m_view = std::make_unique<TGuiRunView>(
        this, [this](const std::string& text, const std::string& caption, TMsgIcon icon,
                     TMsgButtons buttons) { return Ask(text, caption, icon, buttons); });
    m_view->AddForm<TPartitionEditStep>([this](TPartitionEditStep& step) {
        TfPartitions dialog(this, [this](QWidget* form) { m_mui.TranslateForm(form); });
        dialog.SetAlignByDefault(step.aligned);
        step.result = dialog.EditPartitionTable(step.handle, step.deviceSize, step.geometry);
    });
    ConnectHandlers();
    FormCreate();
}

TfMain::~TfMain() {
    // Deleted here and not left to the parent: a read uses m_lists through a bare pointer, and the
    // members of this class are gone before the QWidget base deletes its children.
    delete m_refresher;  // waits for a read in progress
    m_refresher = nullptr;
    StopWorker();
    // The handler set in ConnectHandlers captures this, so it must not outlive the window.
    SetFormatErrorHandler({});
}

void TfMain::StopWorker() {
    if (!m_session)
        return;
    // The window goes while a run is on: questions get their safe answers, the run
    // stops after the block in progress, and nothing more reaches the widgets. A question
    // or a form under way waits for this thread, which keeps handling its events.
    m_view->Detach();
    m_session->RequestStop();
    while (!m_session->Ended())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_session.reset();
}

void TfMain::RequestRunStop() {
    if (m_session)
        m_session->RequestStop();
}

TMsgAnswer TfMain::Ask(const std::string& text, const std::string& caption, TMsgIcon icon,
                       TMsgButtons buttons) {
    if (StopSignalReceived())
        return SafeAnswer(buttons);  // the user asked the program to end: no more boxes
    QMessageBox box(BoxIcon(icon), Text(caption), MessageText(text), BoxButtons(buttons), this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setDefaultButton(SafeButton(buttons));
    box.setEscapeButton(SafeButton(buttons));
    return AnswerOf(box.exec(), buttons);
}

void TfMain::ConnectHandlers() {
    const std::vector<QRadioButton*>* groups[] = {&m_accessButtons, &m_actionButtons,
                                                  &m_variantButtons, &m_testLengthButtons,
                                                  &m_capacityButtons};
    for (int group = ogAccess; group <= ogCapacity; ++group) {
        const auto& buttons = *groups[group];
        for (int index = 0; index < static_cast<int>(buttons.size()); ++index) {
            // Selecting a button fires its handler, also when the program selects it.
            connect(buttons[index], &QRadioButton::toggled, this, [this, group, index](bool on) {
                if (on && !m_showing)
                    OptionClicked(group, index);
            });
        }
    }
    connect(seCycles, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_showing)
            m_rules.SetCycles(value);
    });
    connect(cbPattern, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_showing)
            m_rules.SelectPattern(index);
    });
    for (QCheckBox* box : {cbCapDestructive, cbSpeedDestructive})
        connect(box, &QCheckBox::toggled, this, [this](bool on) {
            if (!m_showing)
                m_rules.SetKeepData(!on);
        });
    connect(cbScrollLog, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_showing)
            m_rules.SetScrollLog(on);
    });
    connect(cbDrive, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_showing)
            ListChosen(m_lists.Drives(), index);
    });
    connect(cbDevice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_showing)
            ListChosen(m_lists.Devices(), index);
    });
    for (TFittingComboBox* list : {cbDrive, cbDevice})
        connect(list, &TFittingComboBox::popupHidden, this, &TfMain::ShowHeldRefresh,
                Qt::QueuedConnection);
    connect(sbRedrives, &QToolButton::clicked, this, &TfMain::sbRedrivesClick);
    connect(btnStart, &QPushButton::clicked, this, &TfMain::btnStartClick);
    connect(btnStop, &QPushButton::clicked, this, &TfMain::btnStopClick);
    connect(tmrTimer, &QTimer::timeout, this, &TfMain::tmrTimerTimer);
    connect(reLog, &QWidget::customContextMenuRequested, this, &TfMain::ShowLogMenu);
    connect(acSaveLog, &QAction::triggered, this, &TfMain::SaveLog);

    // "Start!" is the default button (Enter), "Stop" the cancel button (Escape).
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            if (btnStart->isEnabled())
                btnStart->click();
        });
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (btnStop->isEnabled())
            btnStop->click();
    });

    // The run's worker reaches the widgets only through these queued connections.
    const auto queued = Qt::QueuedConnection;
    connect(
        m_view.get(), &TGuiRunView::logCleared, this,
        [this] {
            reLog->clear();
            m_runLog.Clear();
        },
        queued);
    connect(m_view.get(), &TGuiRunView::runEvent, this, &TfMain::RunEventSeen, queued);
    connect(m_view.get(), &TGuiRunView::logCleared, m_speedGraph, &TSpeedGraph::Clear, queued);
    connect(m_view.get(), &TGuiRunView::speedSeriesChanged, m_speedGraph, &TSpeedGraph::SetSeries,
            queued);
    connect(m_view.get(), &TGuiRunView::logAppended, this, &TfMain::AppendLog, queued);
    connect(m_view.get(), &TGuiRunView::labelChanged, this, &TfMain::SetLabelText, queued);
    connect(m_view.get(), &TGuiRunView::progressMaxChanged, this, &TfMain::SetProgressMax, queued);
    connect(m_view.get(), &TGuiRunView::progressChanged, this, &TfMain::SetProgress, queued);
    connect(
        m_view.get(), &TGuiRunView::driveMapChanged, this,
        [this](const TDriveMapSnapshot& snapshot) {
            m_driveMap->SetSnapshot(snapshot);
            lblBlockWeight->setText(
                Text(SafeFormat(Translate("tstBlockWeight", "1 block = %d sectors"),
                                {snapshot.unitsPerBlock / 512})));
        },
        queued);
    connect(m_view.get(), &TGuiRunView::runningChanged, this, &TfMain::ShowRunning, queued);
    connect(m_view.get(), &TGuiRunView::pageShown, this, &TfMain::ShowPage, queued);
    connect(
        m_view.get(), &TGuiRunView::refreshRequested, this,
        [this] { RequestRefresh(TRefreshKind::AfterRun); }, queued);

    m_hooks.showError = [this](const std::string& text, const std::string& caption) {
        Ask(text, caption, TMsgIcon::Error, TMsgButtons::Ok);
    };
    // The press reaches "Start!" once the window is idle, and only while it is enabled and
    // no stop signal has come (a box at start-up may have held the lists till then).
    m_hooks.queueStart = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (btnStart->isEnabled() && !m_closeAfterRun)
                    btnStart->click();
            },
            Qt::QueuedConnection);
    };
    // A broken translation is shown by the window's thread; a run waits for the box. The
    // standard error gets it too, as the console writes it (for a report from a terminal).
    SetFormatErrorHandler([this](const std::string& text, const std::string& caption) {
        std::string lines = text;
        std::replace(lines.begin(), lines.end(), '\r', '\n');
        std::fprintf(stderr, "%s\n%s\n", caption.c_str(), lines.c_str());
        CallInGuiThread(
            this, [this, text, caption] { Ask(text, caption, TMsgIcon::Error, TMsgButtons::Ok); });
    });
}

// Every widget in the language of the program's dictionary; the value labels, which
// the translation leaves with their names, get their first texts right after it.
void TfMain::TranslateTexts() {
    m_dictionary = ProgramDictionary();
    m_mui.Dictionary = m_dictionary.get();
    m_mui.OnComponentTranslate = [](TMUI&, QObject*, bool& process) { process = true; };
    m_mui.TranslateForm(this);
    acSaveLog->setText(Text(Translate("tstSaveLog", "Save log...")));
    // The save dialog's own row, which the form's walk does not enter.
    lblZimLevel->setText(Text(Translate("tstZimLevel", "Compression level:")));
    cbZimLevel->setToolTip(
        Text(Translate("tstZimLevelHint", "Used for compressed images (*.zim)")));
    cbZimLevel->setItemText(0, Text(SafeFormat(Translate("tstZimLevelFastest", "%d (fastest)"),
                                               {int64_t{kZimFastestLevel}})));
    cbZimLevel->setItemText(cbZimLevel->count() - 1,
                            Text(SafeFormat(Translate("tstZimLevelSmallest", "%d (smallest image)"),
                                            {int64_t{kZimLevel}})));
    ShowInitialValues();
}

void TfMain::ShowInitialValues() {
    lblBlockWeight->setText(
        Text(SafeFormat(Translate("tstBlockWeight", "1 block = %d sectors"), {int64_t{0}})));
    lblStage->setText(Text(Translate("tstReady", "Ready")));
    lblCompletedCycles->setText(QStringLiteral("0"));
    lblErrorsFound->setText(QStringLiteral("0"));
    lblReadSpeed->setText(Text(SpeedText(0.0)));
    lblWriteSpeed->setText(Text(SpeedText(0.0)));
    lblElapsed->setText(Text(ElapsedText(0)));
    lblRemain->setText(Text(Translate("tstNA", "n/a")));
    // Until a run: no target named and no verdict (the translation gave them their names).
    if (!m_running && m_runTarget.empty()) {
        lblMapTarget->clear();
        lblVerdict->clear();
    }
}

void TfMain::FormCreate() {
    // The drive map as it stands before the first run.
    TDriveMap initial;
    ConfigureDriveMap(initial);
    m_driveMap->SetSnapshot(SnapshotOf(initial));

    pcDeviceSelect->setCurrentIndex(0);
    pcMain->setCurrentIndex(0);
    sbActionType->verticalScrollBar()->setValue(0);
    ShowRules();

    ShowInitialValues();

    // Watching begins before the first read, so a device that appears during that read leads to
    // another refresh and is not missed.
    if (m_listMode.watchHotPlug)
        m_refresher->WatchHotPlug();
    // In the background the lists arrive later, and a caller can still connect to listsRefreshed
    // after construction. The other branch reads within the constructor, so the signal has already
    // gone out when the constructor returns.
    if (m_listMode.firstRefreshInBackground)
        RequestRefresh(TRefreshKind::CommandLine);
    else
        RefreshDeviceLists();
}

void TfMain::OptionClicked(int group, int index) {
    switch (group) {
        case ogAccess:
            // The index is the button's place in its group. Where the lookup gives no value for
            // it, the choice stays as it was.
            if (const auto access = AccessAt(index))
                m_rules.SelectAccess(*access);
            FollowAccessAndLists(m_rules, m_lists);
            break;
        case ogAction:
            if (const auto action = ActionAt(index))
                m_rules.SelectAction(*action);
            break;
        case ogVariant:
            if (const auto variant = VariantAt(index))
                m_rules.SelectVariant(*variant);
            break;
        case ogCapacity:
            if (const auto mode = CapacityModeAt(index))
                m_rules.SelectCapacityMode(*mode);
            break;
        // This is ogTestLength: the test length has no enumeration to look up, the rules take the
        // button's index itself.
        default:
            m_rules.SelectTestLength(index);
            break;
    }
    // One choice can change what the others allow, so every group is written again. It also moves
    // the mark back if the rules kept another choice than the one clicked.
    ShowRules();
}

// Must be called with m_showing set: clear, addItems and setCurrentIndex can each emit
// currentIndexChanged, which would otherwise go to ListChosen and change the selection of the very
// list being shown.
void TfMain::ShowList(QComboBox* combo, const TChoiceList& list) {
    QStringList texts;
    for (const TChoiceItem& item : list.Items())
        texts << Text(item.text);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    // An unchanged list is not filled again, as ShowRules runs at each option click. The selection
    // is set in either case, because clear drops it and the model may have chosen another entry.
    if (texts != shown) {
        combo->clear();
        combo->addItems(texts);
    }
    combo->setCurrentIndex(list.Selected());
}

// The information panel sits in Panel5, which a run disables as a whole; its labels
// still look as their own rule says, so the figures stay readable during the run.
void TfMain::ShowInfoLabel(QLabel* label, bool enabled) {
    label->setEnabled(enabled);
    QPalette palette = label->palette();
    // While Panel5 is disabled Qt paints its labels with the Disabled colours, so an enabled label
    // gets its active colour there. For the other labels the colour comes from the application's
    // palette, because the label's own one may still hold the active colour from an earlier call.
    const QColor shown =
        enabled ? palette.color(QPalette::Active, QPalette::WindowText)
                : QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, shown);
    label->setPalette(palette);
}

// The widgets show the model: selections, enabled states, the list page and "Start!".
void TfMain::ShowRules() {
    m_showing = true;
    const auto show = [](const std::vector<QRadioButton*>& buttons, int selected, auto enabled) {
        for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
            buttons[i]->setEnabled(enabled(i));
            if (i == selected)
                buttons[i]->setChecked(true);
        }
    };
    show(m_accessButtons, IndexOf(m_rules.Access()),
         [this](int i) { return m_rules.AccessEnabled(*AccessAt(i)); });
    show(m_actionButtons, IndexOf(m_rules.Action()),
         [this](int i) { return m_rules.ActionEnabled(*ActionAt(i)); });
    show(m_variantButtons, IndexOf(m_rules.Variant()),
         [this](int i) { return m_rules.VariantEnabled(*VariantAt(i)); });
    show(m_testLengthButtons, m_rules.TestLength(),
         [this](int i) { return m_rules.TestLengthEnabled(i); });
    show(m_capacityButtons, IndexOf(m_rules.CapacityMode()),
         [this](int i) { return m_rules.CapacityModeEnabled(*CapacityModeAt(i)); });
    // Each action's own box; the temporary file keeps nothing, so the check asks nothing.
    const bool speedCheck = m_rules.Action() == TAction::SpeedCheck;
    cbCapDestructive->setEnabled(m_rules.KeepDataChoiceEnabled() && !speedCheck);
    cbCapDestructive->setChecked(!m_rules.KeepData());
    cbSpeedDestructive->setEnabled(speedCheck && m_rules.Access() != TAccessType::TempFile);
    cbSpeedDestructive->setChecked(!m_rules.KeepData());
    // The capacity check's variants sit at the foot of the scrolled action list.
    if (RowOf(m_rules.Action()).variants == TVariantChoice::CapacityModes)
        sbActionType->ensureWidgetVisible(m_capacityButtons.back());

    pcDeviceSelect->setCurrentIndex(m_rules.Page() == dpDrives ? 0 : 1);
    ShowInfoLabel(lblCapReadSpeed, m_rules.ReadSpeedEnabled());
    ShowInfoLabel(lblReadSpeed, m_rules.ReadSpeedEnabled());
    ShowInfoLabel(lblCapWriteSpeed, m_rules.WriteSpeedEnabled());
    ShowInfoLabel(lblWriteSpeed, m_rules.WriteSpeedEnabled());
    ShowInfoLabel(lblCapCompletedCycles, m_rules.CompletedCyclesEnabled());
    ShowInfoLabel(lblCompletedCycles, m_rules.CompletedCyclesEnabled());
    for (QLabel* label : {lblCapElapsed, lblElapsed, lblCapRemain, lblRemain})
        ShowInfoLabel(label, m_rules.TimingEnabled());
    ShowInfoLabel(lblCapErrorsFound, true);
    ShowInfoLabel(lblErrorsFound, true);
    cbPattern->setEnabled(m_rules.PatternListEnabled());
    lblCapPattern->setEnabled(m_rules.PatternListEnabled());
    cbPattern->setCurrentIndex(m_rules.PatternIndex());
    seCycles->setEnabled(m_rules.CyclesEnabled());
    lblCapCycles->setEnabled(m_rules.CyclesEnabled());
    seCycles->setValue(m_rules.Cycles());
    cbScrollLog->setChecked(m_rules.ScrollLog());
    ShowList(cbDrive, m_lists.Drives());
    ShowList(cbDevice, m_lists.Devices());
    btnStart->setEnabled(m_rules.StartEnabled());
    m_showing = false;
}

void TfMain::RefreshDeviceLists() {
    {
        const QScopedValueRollback filling(m_fillingLists, true);
        drovask::RefreshDeviceLists(m_switches, m_rules, m_lists, m_flags, m_hooks);
    }
    ShowHeldRefreshLater();
    ShowRules();
    emit listsRefreshed();
}

void TfMain::RequestRefresh(TRefreshKind kind) {
    const auto weight = [](TRefreshKind k) {
        return k == TRefreshKind::CommandLine ? 3
               : k == TRefreshKind::AfterRun  ? 2
               : k == TRefreshKind::User      ? 1
                                              : 0;
    };
    if (m_refresher->Busy() || m_heldSnapshot || m_fillingLists) {
        // One more read after this one, of the strongest kind asked for.
        if (!m_pendingRefresh || weight(kind) > weight(*m_pendingRefresh))
            m_pendingRefresh = kind;
        return;
    }
    m_refreshing = kind;
    setCursor(Qt::BusyCursor);
    const bool showAll = m_switches.SwitchPresent("/ALL");
    const bool noService = m_switches.SwitchPresent("/NOWMI");
    const TDeviceLists* lists = &m_lists;  // Collect only reads the sources
    m_refresher->Start([lists, showAll, noService] { return lists->Collect(showAll, noService); });
}

bool TfMain::ListOpen() const {
    return cbDrive->PopupShown() || cbDevice->PopupShown();
}

void TfMain::ShowHeldRefresh() {
    if (!m_heldSnapshot || ListOpen())
        return;
    const TDeviceSnapshot snapshot = std::move(*m_heldSnapshot);
    m_heldSnapshot.reset();
    ListsCollected(snapshot);
}

// Lists read while others were being filled are shown once that is over.
void TfMain::ShowHeldRefreshLater() {
    if (m_heldSnapshot)
        QMetaObject::invokeMethod(this, &TfMain::ShowHeldRefresh, Qt::QueuedConnection);
}

void TfMain::ListsCollected(const TDeviceSnapshot& snapshot) {
    if (ListOpen() || m_fillingLists) {
        m_heldSnapshot = snapshot;
        return;
    }
    {
        const QScopedValueRollback filling(m_fillingLists, true);
        switch (m_refreshing) {
            case TRefreshKind::CommandLine:
                ApplyRefresh(snapshot, m_switches, m_rules, m_lists, m_flags, m_hooks,
                             TApplyScope::AllSwitches);
                break;
            case TRefreshKind::AfterRun: {
                TCommandLineHooks noStart = m_hooks;
                noStart.queueStart = nullptr;
                const bool quitAfterRun = m_flags.quitAfterRun;
                // The user's setup stays as it was for the run: access type, action and
                // its options; the target is found again by its identity.
                ApplyRefresh(snapshot, m_switches, m_rules, m_lists, m_flags, noStart,
                             TApplyScope::KeepUserOptions);
                m_flags.quitAfterRun = quitAfterRun;
                break;
            }
            case TRefreshKind::User:
                ApplyRefresh(snapshot, m_switches, m_rules, m_lists, m_flags, m_hooks,
                             TApplyScope::KeepUserOptions);
                break;
            case TRefreshKind::HotPlug:
                m_lists.Apply(snapshot);
                FollowAccessAndLists(m_rules, m_lists);
                break;
        }
    }
    ShowHeldRefreshLater();
    ShowRules();  // "Start!" stays off during a run: the rules know of it
    if (m_pendingRefresh) {
        const TRefreshKind next = *m_pendingRefresh;
        m_pendingRefresh.reset();
        RequestRefresh(next);
    } else {
        unsetCursor();
    }
    emit listsRefreshed();
}

void TfMain::ListChosen(TChoiceList& list, int index) {
    list.Select(index);
    FollowAccessAndLists(m_rules, m_lists);
    if (!m_running)
        btnStart->setEnabled(m_rules.StartEnabled());
}

void TfMain::sbRedrivesClick() {
    RequestRefresh(TRefreshKind::User);
}

void TfMain::btnStopClick() {
    RequestRunStop();
}

void TfMain::ChooseImageFile(TRunOptions& options) {
    QFileDialog* dialog = options.action == TAction::Save   ? sdImage
                          : options.action == TAction::Load ? odImage
                                                            : nullptr;
    if (!dialog)
        return;
    if (!m_flags.imageFileName.empty()) {
        // Named on the command line: the name says the kind, as on the console.
        options.imageFile = m_flags.imageFileName;
        options.compressed = IsCompressedImageName(options.imageFile);
        ChooseMapFile(options);
        return;
    }
    options.imageFile.clear();  // cancelled: nothing runs
    options.replaceImage = false;
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const std::string chosen = dialog->selectedFiles().front().toStdString();
    if (options.action == TAction::Load) {
        options.imageFile = chosen;  // the run goes by what the file holds
        return;
    }
    // A name that ends in .img or .zim says the kind; any other takes the filter's
    // ("Compressed images (*.zim)" is the second) and gets its extension.
    options.compressed = HasImageExtension(chosen)
                             ? IsCompressedImageName(chosen)
                             : dialog->nameFilters().indexOf(dialog->selectedNameFilter()) == 1;
    options.compressionLevel = ValidZimLevel(cbZimLevel->currentData().toInt());
    const std::string saved = SavedImageName(chosen, options.compressed);
    // The dialog asked about the name it returned, not about the one with the extension.
    std::error_code error;
    if (saved != chosen && std::filesystem::exists(saved, error) &&
        Ask(SafeFormat(
                Translate("tstReplaceImage", "%s already exists.\rDo you want to replace it?"),
                {saved}),
            Translate("tstWarning", "Warning!"), TMsgIcon::Warning,
            TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    options.imageFile = saved;
    // The dialog (or the question above) asked whether an image of that name is to be
    // replaced, and Yes was the answer: a new save, not the earlier rescue gone on with.
    options.replaceImage = std::filesystem::exists(saved, error);
    ChooseMapFile(options);
}

// /MAPFILE names the map; otherwise a raw save keeps one beside its image while the box
// is checked, where an older image of that name has none to go on with.
void TfMain::ChooseMapFile(TRunOptions& options) {
    options.mapFile.clear();
    options.mapFileOptional = false;
    if (options.action != TAction::Save || options.imageFile.empty())
        return;
    if (!m_flags.mapFileName.empty()) {
        options.mapFile = m_flags.mapFileName;
    } else if (cbMapFile->isChecked() && !options.compressed) {
        options.mapFile = MapFileBeside(SavedImageName(options.imageFile, false));
        options.mapFileOptional = true;
    }
}

void TfMain::btnStartClick() {
    if (m_running || m_session)
        return;
    // With /REPORT each run replaces the report of the one before; /LOG appends to its file.
    TRunSetup setup;
    setup.options = MakeRunOptions(m_rules, m_lists, m_flags);
    setup.skipConfirmation = m_flags.skipConfirmation;
    setup.logPath = m_flags.logFileName;
    setup.reporting = m_switches.SwitchPresent("/REPORT");
    setup.reportPath = m_flags.reportFile;
    setup.switches = m_switches.Arguments();
    if (setup.reporting)
        setup.target = DescribeTarget(setup.options, &m_lists);
    setup.chooseFiles = [this](TRunOptions& options) { ChooseImageFile(options); };
    auto session =
        std::make_unique<TRunSession>(std::move(setup), *m_view, m_state, m_clock, m_runBody);
    if (session->Prepare() != TSessionStart::Ready)
        return;
    StartRun(std::move(session));
}

void TfMain::StartRun(std::unique_ptr<TRunSession> session) {
    m_session = std::move(session);
    NoteRunStart(m_session->Options());
    m_running = true;
    m_runAction = m_session->Options().action;
    m_rules.SetRunning(true);
    btnStart->setEnabled(false);  // no second run, also before the target is open
    m_session->DriveMap().OnChange = [this](const TDriveMap& changed) {
        m_view->DriveMapChanged(changed);
    };
    m_session->Start([this](const TRunOutcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, summary = outcome.summary] { RunEnded(summary); }, Qt::QueuedConnection);
    });
}

void TfMain::NoteRunStart(const TRunOptions& options) {
    m_runTarget = options.target;
    m_runStartTime = LocalTimeText();
    m_verdict.Start(options.action, options.variant);
    ShowVerdict({});
    // The entry the user chose, as the list shows it; the path where there is none.
    const TChoiceList& list =
        options.access == TAccessType::Physical ? m_lists.Devices() : m_lists.Drives();
    const TChoiceItem* item = list.SelectedItem();
    const std::string target = item && item->device == options.target            ? item->text
                               : item && options.access == TAccessType::TempFile ? item->text
                                                                                 : options.target;
    lblMapTarget->setText(Text(SafeFormat(Translate("tstMapTarget", "Results of %s"), {target})));
    lblMapTarget->setToolTip(lblMapTarget->text());
}

void TfMain::RunEventSeen(const TRunEvent& event) {
    m_verdict.OnEvent(event);
    if (event.type == TRunEventType::Result) {
        const int span = pbMain->maximum() - pbMain->minimum();
        const int done = m_progressValue - pbMain->minimum();  // not held back for the bar
        m_verdict.SetPercentDone(span > 0 ? static_cast<int>(int64_t{done} * 100 / span) : 0);
    }
}

void TfMain::ShowVerdict(const TVerdict& verdict) {
    lblVerdict->setText(Text(verdict.text));
    lblVerdict->setVisible(!verdict.text.empty());
    const QColor designed = verdict.tone == TVerdictTone::Good  ? QColor(0, 128, 0)
                            : verdict.tone == TVerdictTone::Bad ? QColor(255, 0, 0)
                                                                : QColor(0, 0, 0);
    QPalette palette = lblVerdict->palette();
    palette.setColor(QPalette::WindowText, ShownColor(designed, QApplication::palette()));
    lblVerdict->setPalette(palette);
}

void TfMain::RunEnded(const TRunSummary& summary) {
    m_session.reset();  // its worker is done: joined at once
    if (!summary.opened) {
        const std::string reason = !summary.last.Message.empty() ? summary.last.Message
                                   : summary.openError != 0 ? SystemErrorText(summary.openError)
                                                            : std::string();
        if (!reason.empty())
            m_verdict.SetOpenFailure(reason);
    }
    m_verdict.SetTargetSize(summary.targetSize);
    ShowVerdict(m_verdict.Verdict());
    m_running = false;
    m_rules.SetRunning(false);
    ShowRunning(false);
    if (summary.opened && (summary.last.Status == trOk || summary.last.Status == trInterrupted) &&
        RowOf(m_runAction).needsImageFile)
        m_flags.imageFileName.clear();
    const bool quit = m_flags.quitAfterRun && summary.opened && summary.last.Status == trOk;
    m_flags.quitAfterRun = false;
    emit runFinished();
    if (quit || m_closeAfterRun)
        close();
}

void TfMain::ShowRunning(bool running) {
    Panel5->setEnabled(!running);
    btnStop->setEnabled(running);
    btnStart->setEnabled(!running && m_rules.StartEnabled());
    if (running) {
        tmrTimer->start();
    } else {
        tmrTimer->stop();
        m_progressTimer->stop();
        pbMain->setValue(pbMain->minimum());
        lblRemain->setText(Text(Translate("tstNA", "n/a")));  // no pass is left
    }
}

void TfMain::SetLabelText(int label, const QString& text) {
    // The number is a TLabel cast to int by TGuiRunView, so this array has to follow the order of
    // that enumeration. A number outside it is ignored.
    QLabel* labels[] = {lblStage,     lblBlockWeight, lblCompletedCycles, lblErrorsFound,
                        lblReadSpeed, lblWriteSpeed,  lblElapsed,         lblRemain};
    if (label >= 0 && label < static_cast<int>(std::size(labels)))
        labels[label]->setText(text);
}

void TfMain::AppendLog(const QString& text, uint color) {
    const std::string time = LocalTimeText();
    AppendLogLine(*reLog, text, color, cbScrollLog->isChecked(), time);
    m_runLog.Add(time, text.toStdString());
}

void TfMain::ShowLogMenu(const QPoint& position) {
    // The caller owns the menu that Qt makes here, hence the delete below. acSaveLog is only shown
    // in it and survives it.
    QMenu* menu = reLog->createStandardContextMenu(position);
    menu->setObjectName(QStringLiteral("pmLog"));
    menu->addSeparator();
    menu->addAction(acSaveLog);
    menu->exec(reLog->viewport()->mapToGlobal(position));
    delete menu;
}

void TfMain::SaveLog() {
    // Taken before the dialog: lines that arrive meanwhile belong to a later save. The
    // whole run, also the lines the view no longer holds.
    const std::string text = m_runLog.Text();
    sdLog->selectFile(Text(SuggestedLogName(m_runTarget, m_runStartTime)));
    if (sdLog->exec() != QDialog::Accepted || sdLog->selectedFiles().isEmpty())
        return;
    const std::string path = sdLog->selectedFiles().front().toStdString();
    const std::string failure = SaveTextFile(path, text);
    if (!failure.empty())
        Ask(SafeFormat(Translate("tstLogSaveError", "Cannot save the log to \"%s\": %s"),
                       {path, failure}),
            Translate("tstError", "Error"), TMsgIcon::Error, TMsgButtons::Ok);
}

void TfMain::ShowPage(int page) {
    pcMain->setCurrentIndex(page == static_cast<int>(TPage::Log) ? 1 : 0);
}

void TfMain::SetProgressMax(qint64 maximum) {
    // QProgressBar counts in int, a run in 64 bits. The scale gives the bar's maximum and later
    // converts the positions to match, so the maximum has to be set before the positions that
    // belong to it.
    pbMain->setRange(0, m_progressScale.SetMaximum(maximum));
}

void TfMain::SetProgress(qint64 position) {
    m_progressValue = std::min(m_progressScale.BarValue(position), pbMain->maximum());
    // A pass's start and end are shown at once.
    if (m_progressValue == pbMain->minimum() || m_progressValue == pbMain->maximum())
        pbMain->setValue(m_progressValue);
    else if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void TfMain::tmrTimerTimer() {
    const uint64_t passStart = m_state.PassStartTick;
    if (passStart == 0)
        return;  // low-level initialization: nothing changes
    const uint64_t now = m_clock.NowMs();
    lblElapsed->setText(Text(ElapsedText(now - m_state.RunStartTick)));
    // The run's latest position, which the bar shows a little later.
    if (const auto left = PassRemainingMs(now - passStart, m_progressValue - pbMain->minimum(),
                                          pbMain->maximum() - pbMain->minimum()))
        lblRemain->setText(Text(ElapsedText(*left)));
    lblReadSpeed->setText(Text(SpeedText(m_state.ReadSpeed)));
    lblWriteSpeed->setText(Text(SpeedText(m_state.WriteSpeed)));
}

void TfMain::closeEvent(QCloseEvent* event) {
    if (!m_running) {
        SaveWindowSize();
        event->accept();
        return;
    }
    event->ignore();
    if (m_closeAfterRun)
        return;  // already stopping; the window closes when the block is done
    const TMsgAnswer answer =
        Ask(Translate("tstStopAndClose",
                      "A test is in progress. Stop it and close the window when the block in "
                      "progress has finished?"),
            Translate("tstWarning", "Warning!"), TMsgIcon::Warning, TMsgButtons::YesNo);
    if (answer != TMsgAnswer::Yes)
        return;
    if (!m_running) {
        // The run ended by itself while the question was up: close as asked.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    m_closeAfterRun = true;
    RequestRunStop();
}

namespace {

// QSettings can be neither copied nor moved, so the object has to be made in the return statement
// itself. Each caller's temporary writes its changes out when it is destroyed.
QSettings WindowSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Drovask"),
                     QStringLiteral("drovask"));
}

const QString kWindowSizeKey = QStringLiteral("window/size");
const QString kSplitterKey = QStringLiteral("window/splitter");

}  // namespace

void TfMain::RestoreWindowSize() {
    QSettings settings = WindowSettings();
    const QSize saved = settings.value(kWindowSizeKey).toSize();
    resize(ClampedWindowSize(saved, minimumSize(), AvailableScreenSize(*this)));
    // Without a saved split the options get the room to show whole, as far as the map,
    // the log and the buttons keep theirs.
    layout()->activate();  // the splitter takes the window's width now, not when shown
    const int right = spMain->widget(1)->minimumSizeHint().width();
    const int total = width() - spMain->handleWidth();
    const int left = std::max(std::min(m_optionsWidth, total - right), 0);
    spMain->setSizes({left, total - left});
    spMain->restoreState(settings.value(kSplitterKey).toByteArray());
    // A saved state carries the splitter's collapsibility too: neither side ever goes.
    spMain->setChildrenCollapsible(false);
}

void TfMain::SaveWindowSize() {
    QSettings settings = WindowSettings();
    // A maximised or full-screen window keeps the size it had before.
    if (!isMaximized() && !isFullScreen())
        settings.setValue(kWindowSizeKey, size());
    settings.setValue(kSplitterKey, spMain->saveState());
}

void TfMain::CloseOnStopSignal() {
    m_closeAfterRun = true;
    RequestRunStop();
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();  // the question gets its safe answer
        QTimer::singleShot(0, this, &TfMain::CloseOnStopSignal);
        return;
    }
    if (!m_running)
        close();
}

}  // namespace drovask
