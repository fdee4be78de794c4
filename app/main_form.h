#pragma once
// The main window: the options on the left, the drive map, log and legend on the
// right, "Start!" and "Stop". The options mirror the option rules model; a run goes
// on one worker thread so that the window stays alive even while a transfer hangs.
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/progress_scale.h"
#include "app/run_log_record.h"
#include "app/speed_graph.h"
#include "discovery/device_lists.h"
#include "engine/clock.h"
#include "engine/run_state.h"
#include "engine/run_view.h"
#include "mui/form_translator.h"
#include "options/command_line.h"
#include "options/option_rules.h"
#include "options/switches.h"
#include "run/log_file.h"
#include "run/run_session.h"
#include "run/run_test.h"
#include "run/run_verdict.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QPushButton;

namespace drovask {

class TDriveMapWidget;
class TGuiRunView;

class TfMain : public QWidget {
    Q_OBJECT
  public:
    // How the lists are refreshed: the program itself reads them on a worker thread
    // from the start and follows hot plug; by default (tests) the first refresh is
    // done before the constructor returns and only the later ones run in the background.
    struct TListMode {
        bool firstRefreshInBackground = false;
        bool watchHotPlug = false;
    };

    // switches: the program's arguments; sources: where the target lists come from.
    TfMain(TSwitches switches, TDeviceSources sources, QWidget* parent = nullptr);
    TfMain(TSwitches switches, TDeviceSources sources, TListMode listMode,
           QWidget* parent = nullptr);
    ~TfMain() override;

    bool Running() const { return m_running; }
    const TOptionRules& Rules() const { return m_rules; }
    TDriveMapWidget* DriveMap() const { return m_driveMap; }
    TSpeedGraph* SpeedGraph() const { return m_speedGraph; }
    // The view the run reports to from its worker thread (its signals reach the window).
    TGuiRunView* GuiRunView() const { return m_view.get(); }

    // What the next runs run instead of RunTest (tests).
    void SetRunBody(TRunBody body) { m_runBody = std::move(body); }

    // Shows a message box with the icon, buttons and caption in this thread.
    TMsgAnswer Ask(const std::string& text, const std::string& caption, TMsgIcon icon,
                   TMsgButtons buttons);

    // SIGTERM, SIGHUP or Ctrl-C: any open question gets its safe answer, the run
    // stops after the block in progress, and the window closes.
    void CloseOnStopSignal();

  signals:
    // Emitted in the window's thread after a run has ended and the window is idle again.
    void runFinished();
    // Emitted when refreshed lists are shown (and the command line applied to them).
    void listsRefreshed();

  public slots:
    void btnStartClick();
    void btnStopClick();
    void sbRedrivesClick();
    void tmrTimerTimer();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildLayout();
    void AddLevelChoice();
    // The window's size is kept between sessions (its designed size is the minimum).
    void RestoreWindowSize();
    void SaveWindowSize();
    void ConnectHandlers();
    void FormCreate();
    void TranslateTexts();
    void ShowInitialValues();

    // The access type, action, variant and test length handlers: the model changes,
    // then the widgets show it.
    void OptionClicked(int group, int index);
    void ShowRules();
    void ShowInfoLabel(QLabel* label, bool enabled);
    void ShowList(QComboBox* combo, const TChoiceList& list);
    // The kinds of refresh: at start-up and after a replug every switch applies again;
    // the user's refresh keeps the options the user set; a hot-plug refresh changes
    // only the lists (it starts nothing).
    // AfterRun: the refresh that a run asks for after its replug step. It keeps the options
    // the run had, as the user's refresh does, and never presses "Start!": a run's own
    // refresh must not start the next run once the worker has finished (the lists are read
    // on another thread, so it may well arrive after the run ended).
    enum class TRefreshKind { CommandLine, AfterRun, User, HotPlug };
    void RefreshDeviceLists();
    void RequestRefresh(TRefreshKind kind);
    void ListsCollected(const TDeviceSnapshot& snapshot);
    void ListChosen(TChoiceList& list, int index);
    void ShowRunning(bool running);
    void SetLabelText(int label, const QString& text);
    void AppendLog(const QString& text, uint color);
    void ShowPage(int page);
    void SetProgressMax(qint64 maximum);
    void SetProgress(qint64 position);
    void ChooseImageFile(TRunOptions& options);
    void ChooseMapFile(TRunOptions& options);
    // The session that Prepare made ready: its run goes on its worker thread.
    void StartRun(std::unique_ptr<TRunSession> session);
    void RequestRunStop();
    // The log's context menu: the text edit's own entries and "Save log...".
    void ShowLogMenu(const QPoint& position);
    // Writes the log's lines with their times to a file the user chooses.
    void SaveLog();
    void RunEnded(const TRunSummary& summary);
    // A run begins: the map's caption names its target, the verdict waits for its end.
    void NoteRunStart(const TRunOptions& options);
    void RunEventSeen(const TRunEvent& event);
    void ShowVerdict(const TVerdict& verdict);
    void StopWorker();

    // The window's texts in the chosen language.
    TMUI m_mui;
    std::shared_ptr<const TDict> m_dictionary;

    // Option state and the lists.
    TSwitches m_switches;
    TDeviceLists m_lists;
    TOptionRules m_rules;
    TRunFlags m_flags;
    TCommandLineHooks m_hooks;
    bool m_showing = false;  // widgets are being set from the model: no handlers
    class TListRefresher* m_refresher = nullptr;
    TListMode m_listMode;
    TRefreshKind m_refreshing = TRefreshKind::HotPlug;  // the kind in progress
    std::optional<TRefreshKind> m_pendingRefresh;       // asked for meanwhile
    // Read while a drop-down list was open: shown once it closes, so that no row moves
    // under the pointer.
    std::optional<TDeviceSnapshot> m_heldSnapshot;
    // The lists are being filled: a box about a broken text runs an event loop meanwhile,
    // in which a hot-plug refresh must not change the lists under the filling.
    bool m_fillingLists = false;
    bool ListOpen() const;
    void ShowHeldRefresh();
    void ShowHeldRefreshLater();

    // The run.
    SteadyClock m_clock;
    TRunState m_state;
    std::unique_ptr<TGuiRunView> m_view;
    std::unique_ptr<TRunSession> m_session;  // the run under way
    TRunBody m_runBody;                      // what a run runs; empty: RunTest
    bool m_running = false;
    bool m_closeAfterRun = false;
    TAction m_runAction = TAction::WriteTest;
    TProgressScale m_progressScale;
    TVerdictBuilder m_verdict;
    TRunLogRecord m_runLog;      // every line of the run, whatever the view keeps
    std::string m_runTarget;     // the last run's target path
    std::string m_runStartTime;  // and its local start time

    // Components, by the names the form translator knows them by.
    QSplitter* spMain = nullptr;       // between the options and the map with the log
    QScrollArea* sbOptions = nullptr;  // the left side, scrolling on a small screen
    QSize m_designedSize;              // the window's size that shows every option whole
    int m_optionsWidth = 0;            // and the width of the options in it
    QWidget* Panel5 = nullptr;
    QGroupBox* gbAccessType = nullptr;
    QRadioButton* rbTempFile = nullptr;
    QRadioButton* rbLogical = nullptr;
    QRadioButton* rbPhysical = nullptr;
    QWidget* Panel1 = nullptr;
    QStackedWidget* pcDeviceSelect = nullptr;
    class TFittingComboBox* cbDrive = nullptr;
    class TFittingComboBox* cbDevice = nullptr;
    QToolButton* sbRedrives = nullptr;
    QGroupBox* gbActionType = nullptr;
    QScrollArea* sbActionType = nullptr;
    QGroupBox* gbTestLength = nullptr;
    QGroupBox* gbInfo = nullptr;
    std::vector<QRadioButton*> m_accessButtons;
    std::vector<QRadioButton*> m_actionButtons;
    std::vector<QRadioButton*> m_variantButtons;
    std::vector<QRadioButton*> m_testLengthButtons;
    std::vector<QRadioButton*> m_capacityButtons;
    QCheckBox* cbCapDestructive = nullptr;    // the probe keeps no backup (/DESTRUCTIVE)
    QCheckBox* cbSpeedDestructive = nullptr;  // the speed check keeps none (/DESTRUCTIVE)
    QCheckBox* cbMapFile = nullptr;           // a raw save keeps a rescue map beside its image
    QLabel* lblCapPattern = nullptr;
    QComboBox* cbPattern = nullptr;
    QSpinBox* seCycles = nullptr;
    QLabel* lblCapCycles = nullptr;
    QLabel* lblCapCompletedCycles = nullptr;
    QLabel* lblCompletedCycles = nullptr;
    QLabel* lblCapErrorsFound = nullptr;
    QLabel* lblErrorsFound = nullptr;
    QLabel* lblCapReadSpeed = nullptr;
    QLabel* lblReadSpeed = nullptr;
    QLabel* lblCapWriteSpeed = nullptr;
    QLabel* lblWriteSpeed = nullptr;
    QLabel* lblCapElapsed = nullptr;
    QLabel* lblElapsed = nullptr;
    QLabel* lblCapRemain = nullptr;
    QLabel* lblRemain = nullptr;
    QProgressBar* pbMain = nullptr;
    QTabWidget* pcMain = nullptr;
    TDriveMapWidget* m_driveMap = nullptr;
    QLabel* lblMapTarget = nullptr;       // whose results the map shows
    QLabel* lblVerdict = nullptr;         // the last run's answer in plain words
    TSpeedGraph* m_speedGraph = nullptr;  // the page "Speed"

    QLabel* lblBlockWeight = nullptr;
    QLabel* lblStage = nullptr;
    QTextEdit* reLog = nullptr;
    QCheckBox* cbScrollLog = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QFileDialog* odImage = nullptr;
    QFileDialog* sdImage = nullptr;
    QLabel* lblZimLevel = nullptr;
    QComboBox* cbZimLevel = nullptr;  // in sdImage: the level of a compressed save
    QFileDialog* sdLog = nullptr;
    QAction* acSaveLog = nullptr;  // in the log's context menu
    QTimer* tmrTimer = nullptr;
    // The bar repaints itself at once for each new percentage: the run's positions are
    // shown at most every 100 ms, so that a fast run never floods the window's thread.
    QTimer* m_progressTimer = nullptr;
    int m_progressValue = 0;
};

}  // namespace drovask
