// The program entry of the window.
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "discovery/device_lists.h"
#include "discovery/switches.h"
#include "engine/format_settings.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    drovask::SetFormatSettings(drovask::FormatSettingsFromLocale());
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    drovask::TfMain::TListMode listMode;
    listMode.firstRefreshInBackground = true;
    listMode.watchHotPlug = true;
    drovask::TfMain fMain(drovask::TSwitches(arguments), drovask::SystemDeviceSources(), listMode);
    // For bench/lists.sh: close as soon as the window shows its first lists.
    if (std::getenv("DROVASK_QUIT_WHEN_SHOWN"))
        QObject::connect(&fMain, &drovask::TfMain::listsRefreshed, &application,
                         [&] { QTimer::singleShot(0, &application, &QApplication::quit); });
    fMain.show();
    return application.exec();
}
