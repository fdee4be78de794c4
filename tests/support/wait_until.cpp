/*
 * Polls a condition every 5 ms against a steady-clock deadline; the condition is tested before the
 * deadline, so even a zero timeout checks it once.
 */
#include "tests/support/wait_until.h"

#include <chrono>
#include <thread>

namespace drovask::testing {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace drovask::testing
