/*
 * Ends the process for unrecoverable conditions. fatal logs the reason to syslog and standard
 * error, hands it once to the observer set through setFatalObserver, then exits through
 * exitImmediately, which skips exit handlers.
 */
#include "platform/runtime/Fatal.h"

#include <sysexits.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/runtime/SysLog.h"

namespace platform {
namespace {

struct FatalObserver {
  std::mutex mutex;
  std::function<void(const std::string&)> observer;
};

FatalObserver& fatalObserver() {
  // Never destroyed: fatal() may run while static destructors do.
  static auto* const instance = new FatalObserver;
  return *instance;
}

std::atomic<bool> observing{false};

}  // namespace

void setFatalObserver(std::function<void(const std::string& reason)> observer) {
  FatalObserver& state = fatalObserver();
  const std::lock_guard lock(state.mutex);
  state.observer = std::move(observer);
}

void fatal(const std::string& reason) {
  syslogLine(LOG_CRIT, reason);
  const std::string line = "fatal: " + reason + "\n";
  // Standard error may be closed (the daemon closes it); a failed write changes nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  // The flag is never cleared, so a fatal() raised inside the observer, or on another thread
  // meanwhile, skips the observer instead of recursing.
  if (!observing.exchange(true)) {
    std::function<void(const std::string&)> observer;
    {
      FatalObserver& state = fatalObserver();
      const std::lock_guard lock(state.mutex);
      // Copied under the lock and called outside it, so the observer never runs while the mutex is
      // held; a setFatalObserver call from inside it does not deadlock.
      observer = state.observer;
    }
    if (observer) observer(reason);
  }
  exitImmediately(EX_SOFTWARE);
}

void exitImmediately(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace platform
