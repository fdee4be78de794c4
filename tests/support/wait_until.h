#pragma once
#include <functional>

namespace drovask::testing {

// Polls the condition until it holds or timeoutMs passed; whether it held. For a state that
// another process changes (a file it writes, a lock it takes), where no event reaches the test.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 30000);

}  // namespace drovask::testing
