#pragma once
#include <cstdint>
#include <string>

namespace drovask {

enum TStatus : uint8_t {
    trOk = 0,
    trInvalidHandle = 1,
    trWriteError = 2,
    trReadError = 3,
    trInterrupted = 4,
    trDeviceGone = 5,  // the device went away (unplugged) during the run
};

// Outcome of one action call; one record lives for a whole run.
struct TTestResult {
    uint8_t Status = trOk;
    int32_t ErrorCount = 0;
    std::string Message;
};

}  // namespace drovask
