#pragma once
#include <string>

namespace drovask {

// The system's own text for an errno value, as the log shows it ("Input/output error").
std::string SystemErrorText(int code);

}  // namespace drovask
