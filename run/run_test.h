#pragma once
// The run driver: opens the target, runs the action pass after pass by the test
// length, keeps the tally and writes the pass and closing lines.
#include <string>
#include <vector>

#include "engine/run_state.h"
#include "engine/test_result.h"
#include "run/run_options.h"

namespace drovask {

struct TRunSummary {
    TTestResult last;  // the result of the last action call
    int64_t totalErrors = 0;
    int32_t passesDone = 0;
    bool opened = false;  // false: the open failed and nothing ran
    int openError = 0;
    // The opened target as the run used it; -1 and 0 when it was not opened.
    int64_t targetSize = -1;
    uint32_t sectorSize = 0;  // logical sector size
    // What the action says after the line that closes the run (the speed check's figures).
    std::vector<std::string> closingLines;
};

// Whether "Start!" must ask before the run destroys data on the target.
bool NeedsDestroyConfirmation(const TRunOptions& options);

// The destructive-data question; true when the run may go on.
bool ConfirmStart(const TRunOptions& options, bool skipConfirmation, RunView& view);

// The pass condition, evaluated before each further pass.
bool PassConditionHolds(int32_t passCount, int32_t passesDone, int32_t lastErrorCount,
                        uint8_t lastStatus);

TRunSummary RunTest(const TRunOptions& options, TActionContext& context);
// The same, filling summary as the run goes: what an exception that escapes the run leaves
// there (whether the target was opened, the passes and errors so far) is still known.
void RunTest(const TRunOptions& options, TActionContext& context, TRunSummary& summary);

}  // namespace drovask
