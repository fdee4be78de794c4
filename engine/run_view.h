#pragma once
// What a run shows and asks. The window implements it with widgets (calls arrive
// from the worker thread), the console on a terminal, tests by recording.
#include <cstdint>
#include <string>

namespace drovask {

class TDriveMap;
class TInteractiveStep;
struct TRunEvent;

enum class TLabel {
    Stage,            // lblStage
    BlockWeight,      // lblBlockWeight
    CompletedCycles,  // lblCompletedCycles
    ErrorsFound,      // lblErrorsFound
    ReadSpeed,        // lblReadSpeed
    WriteSpeed,       // lblWriteSpeed
    Elapsed,          // lblElapsed
    Remain,           // lblRemain
};

enum class TPage { DriveMap, Log };

enum class TMsgIcon { Information, Warning, Error, Question };
enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TMsgAnswer { Ok, Cancel, Yes, No };

class RunView {
  public:
    virtual ~RunView() = default;

    virtual void ClearLog() = 0;
    virtual void AppendLog(const std::string& text, uint32_t color) = 0;
    virtual void SetLabel(TLabel label, const std::string& text) = 0;

    // pbMain: the maximum is in 128 KiB units of all phases; the minimum is 0.
    virtual void SetProgressMax(int64_t maximum) = 0;
    virtual void SetProgress(int64_t position) = 0;

    // Called after the map's range was rebuilt or a block changed its colour.
    virtual void DriveMapChanged(const TDriveMap& map) = 0;

    // Running: options and "Start!" disabled, "Stop" enabled, timer on. Idle: the reverse.
    virtual void SetRunning(bool running) = 0;
    virtual void ShowPage(TPage page) = 0;

    // Between chunks: where a window keeps itself alive. The stop flag is read after it.
    virtual void ProcessMessages() = 0;

    virtual TMsgAnswer MessageBox(const std::string& text, const std::string& caption,
                                  TMsgIcon icon, TMsgButtons buttons) = 0;
    // The replug prompt after destructive work: an information box with "OK".
    virtual void ReplugPrompt(const std::string& text, const std::string& caption) {
        MessageBox(text, caption, TMsgIcon::Information, TMsgButtons::Ok);
    }

    // Runs this view's form for an interactive step of the action (engine/interactive_step.h);
    // the run waits until the user is done, and the step then holds the outcome. False
    // when the view has no form for the step: the action cannot take it here.
    virtual bool RunInteractiveStep(TInteractiveStep& /*step*/) { return false; }

    virtual void RefreshDeviceLists() = 0;

    // Every event of a run (engine/run_events.h), before the lines made from it.
    virtual void OnEvent(const TRunEvent& event) { (void)event; }
};

}  // namespace drovask
