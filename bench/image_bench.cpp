// Runs one save, load or erase on a device outside the console, for the image
// benchmark: every question is answered Yes, the replug prompt is skipped.
//   image_bench save DEVICE FILE raw|zim
//   image_bench load DEVICE FILE raw|zim
//   image_bench erase DEVICE
// Prints the seconds the action took and its status.
#include <cstdio>
#include <cstring>
#include <string>

#include "drivemap/drive_map.h"
#include "engine/clock.h"
#include "engine/run_view.h"
#include "engine/target_access.h"
#include "images/full_erase.h"
#include "images/load_image.h"
#include "images/save_image.h"
#include "platform/system_error.h"

namespace {

using namespace drovask;

// Stands in for the window or console: log lines go to stderr, which leaves stdout to the one
// result line, and display updates are dropped so that drawing does not count in the measured
// time.
class QuietView : public RunView {
  public:
    void ClearLog() override {}
    void AppendLog(const std::string& text, uint32_t) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void SetLabel(TLabel, const std::string&) override {}
    void SetProgressMax(int64_t) override {}
    void SetProgress(int64_t) override {}
    void DriveMapChanged(const TDriveMap&) override {}
    void SetRunning(bool) override {}
    void ShowPage(TPage) override {}
    void ProcessMessages() override {}
    TMsgAnswer MessageBox(const std::string&, const std::string&, TMsgIcon,
                          TMsgButtons buttons) override {
        // A box with only an Ok button gets Ok, since Yes is not among its answers.
        return buttons == TMsgButtons::Ok ? TMsgAnswer::Ok : TMsgAnswer::Yes;
    }
    void ReplugPrompt(const std::string&, const std::string&) override {}
    void RefreshDeviceLists() override {}
};

int Usage() {
    std::fprintf(stderr,
                 "usage: image_bench save|load DEVICE FILE raw|zim | image_bench erase DEVICE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string action = argv[1];
    const std::string device = argv[2];
    const bool erase = action == "erase";
    // An erase needs only the device, so three arguments are enough; save and load also read
    // argv[3] and argv[4] and need five.
    if (!erase && (argc < 5 || (action != "save" && action != "load")))
        return Usage();
    // The erase test comes first because argv[4] may not exist then. Any word other than "zim"
    // selects a raw image.
    const bool compressed = !erase && std::strcmp(argv[4], "zim") == 0;

    // A save only reads the device, so it is opened without write access; load and erase write to
    // it.
    TOpenedTarget target =
        OpenPhysicalDrive(device, action == "save" ? TAccess::Read : TAccess::ReadWrite);
    if (!target.handle) {
        std::fprintf(stderr, "cannot open %s: %s\n", device.c_str(),
                     SystemErrorText(target.error).c_str());
        return 1;
    }
    QuietView view;
    TDriveMap map;  // as the main window sets it up
    map.SetMaxHorizontal(15);
    map.SetMaxVertical(14);
    map.SetMinUnitPerBlock(512);
    map.SetMax(0x20000000);
    TRunState state;
    SteadyClock clock;
    TActionContext context{view, map, state, clock};
    TTestResult result;

    // Timing starts after the device is open and the map is set up, so neither counts.
    const uint64_t started = clock.NowMs();
    if (action == "save")
        SaveImage(argv[3], target.handle.get(), target.size, target.ioUnit, compressed, result,
                  context);
    else if (action == "load")
        LoadImage(argv[3], target.handle.get(), target.size, target.ioUnit, compressed, result,
                  context);
    else
        FullErase(target.handle.get(), target.ioUnit, target.size, 0, result, context);
    // Dividing by 1000.0 keeps the fraction: 1500 ms prints as 1.500.
    const double seconds = (clock.NowMs() - started) / 1000.0;
    std::printf("%.3f status %d errors %d %s\n", seconds, result.Status, result.ErrorCount,
                result.Message.c_str());
    // A failed action shares status 1 with a device that cannot be opened; bad usage gives 2.
    return result.Status == trOk ? 0 : 1;
}
