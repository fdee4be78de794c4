// The program entry of the window.
#include <QApplication>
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
    drovask::TfMain fMain(drovask::TSwitches(arguments), drovask::SystemDeviceSources());
    fMain.show();
    return application.exec();
}
