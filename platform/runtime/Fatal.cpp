#include "platform/runtime/Fatal.h"

#include <sysexits.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "platform/runtime/SysLog.h"

namespace platform {

void fatal(const std::string& reason) {
  syslogLine(LOG_CRIT, reason);
  const std::string line = "fatal: " + reason + "\n";
  // Standard error may be closed (the daemon closes it); a failed write changes nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  exitImmediately(EX_SOFTWARE);
}

void exitImmediately(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace platform
