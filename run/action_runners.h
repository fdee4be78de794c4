#pragma once
// What runs each action of the action table, once the target is open.
#include "engine/run_state.h"
#include "engine/target_access.h"
#include "engine/test_result.h"
#include "run/low_level_init.h"
#include "run/run_options.h"
#include "run/run_test.h"

namespace drovask {

class PassLoop;

// One run of an action: its options, its open target, its passes and its tally.
struct TActionRun {
    const TRunOptions& options;
    const TOpenedTarget& target;
    PassLoop& passes;
    TRunSummary& summary;
    TTestResult& result;
    TActionContext& context;
    const TOpenForWriting& openForWriting;  // the target again, for writing after a question
};

using TActionRunner = void (*)(TActionRun& run);

// The function of the table's row for the action.
TActionRunner RunnerOf(TAction action);

}  // namespace drovask
