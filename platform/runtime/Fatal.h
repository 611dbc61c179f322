#pragma once

#include <functional>
#include <string>

namespace platform {

// Ends the process for a condition it cannot continue from: logs the reason to the
// system log and to standard error, then ends as `exitImmediately(EX_SOFTWARE)` does.
[[noreturn]] void fatal(const std::string& reason);

// Called by fatal(), on its thread, after the reason is logged and before the process
// ends: for a crash reporter that keeps a report. One observer per process; a fatal()
// from within the observer ends the process without calling it again.
void setFatalObserver(std::function<void(const std::string& reason)> observer);

// Ends the process at once with `status` once buffered standard output is written. No
// exit handler or static destructor runs: they may wait for threads that are stuck or,
// in a forked child, no longer exist (a static clock joining its timer thread).
[[noreturn]] void exitImmediately(int status);

}  // namespace platform
