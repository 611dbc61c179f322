#pragma once

#include <string>

namespace platform {

// Ends the process for a condition it cannot continue from: logs the reason to the
// system log and to standard error, then aborts.
[[noreturn]] void fatal(const std::string& reason);

}  // namespace platform
