// The program entry of the window.
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/palette_colors.h"
#include "app/qt_translations.h"
#include "discovery/device_lists.h"
#include "mui/program_dictionary.h"
#include "options/switches.h"
#include "platform/stop_signals.h"
#include "text/format_settings.h"

namespace {
// The console's exit status for a stopped run.
constexpr int kInterruptedExitStatus = 3;
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (const char* palette = std::getenv("DROVASK_PALETTE");
        palette && std::string(palette) == "dark") {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(drovask::DarkPalette());
    }
    drovask::IgnoreBrokenPipes();  // a log read through a pipe whose reader went away
    drovask::SetFormatSettings(drovask::FormatSettingsFromLocale());
    // A stop signal stops the run and closes the window as its close button would, at any
    // time: also while a box is open, and while the window is being made.
    const drovask::StopSignals stopSignals;
    const drovask::TSwitches switches(std::vector<std::string>(argv + 1, argv + argc));
    // One dictionary for the whole run, in the language of the user's settings or of /LANG;
    // Qt's own texts (buttons of the message boxes, the file dialogs) follow it.
    const auto dictionary = drovask::InstallProgramDictionary(switches.SwitchText("/LANG", 1, ""));
    drovask::LoadQtTranslations(application, dictionary->Language());
    // Watched before the window is made: a box shown meanwhile (a broken text of the
    // language file) runs an event loop of its own, and the signal closes it there.
    QSocketNotifier stopNotifier(stopSignals.NotifyFd(), QSocketNotifier::Read);
    drovask::TfMain* window = nullptr;
    // A stop signal ends the program with the console's status for an interrupted run when
    // it stopped a run, or kept the run the command line asked for from starting, so that a
    // script can tell it from a run that succeeded.
    const bool runAsked = switches.SwitchPresent("/START");
    bool runEnded = false;
    bool runInterrupted = false;
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &application, [&] {
        stopNotifier.setEnabled(false);  // one is enough; a second signal ends the program
        if (!window) {
            // Later questions get their safe answers without a box.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
            return;
        }
        runInterrupted = window->Running() || (runAsked && !runEnded);
        window->CloseOnStopSignal();
    });
    drovask::TfMain::TListMode listMode;
    listMode.firstRefreshInBackground = true;
    listMode.watchHotPlug = true;
    drovask::TfMain fMain(switches, drovask::SystemDeviceSources(), listMode);
    if (drovask::StopSignalReceived())  // while the window was being made
        return runAsked ? kInterruptedExitStatus : 0;
    window = &fMain;
    QObject::connect(&fMain, &drovask::TfMain::runFinished, &application, [&] { runEnded = true; });
    // For bench/lists.sh: close as soon as the window shows its first lists.
    if (std::getenv("DROVASK_QUIT_WHEN_SHOWN"))
        QObject::connect(&fMain, &drovask::TfMain::listsRefreshed, &application,
                         [&] { QTimer::singleShot(0, &application, &QApplication::quit); });
    fMain.show();
    const int status = application.exec();
    return runInterrupted ? kInterruptedExitStatus : status;
}
