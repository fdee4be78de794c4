#pragma once
// The one place where run events become what the user sees: each event goes to the
// view's OnEvent first, then becomes its log line in its colour, the error count on
// the result and on the label, and the result's status and message.
#include <string>

#include "engine/run_events.h"
#include "engine/run_state.h"
#include "engine/run_view.h"
#include "engine/test_result.h"

namespace drovask {

// A failed chunk, and the capacity probe's finding, count on the action's result.
void Report(const TRunEvent& event, TTestResult& result, TActionContext& context);
// The events of the run around the actions: pass start and end, the run's result.
void Report(const TRunEvent& event, TActionContext& context);

// Asks the view, and reports the question with its answer.
TMsgAnswer Ask(RunView& view, const std::string& text, const std::string& caption, TMsgIcon icon,
               TMsgButtons buttons);

}  // namespace drovask
