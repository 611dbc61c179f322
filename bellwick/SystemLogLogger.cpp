/*
 * Filters messages by the logger's threshold, maps the level to a syslog priority and writes the
 * escaped text as one line.
 */
#include "bellwick/SystemLogLogger.h"

#include "platform/runtime/EscapedText.h"
#include "platform/runtime/SysLog.h"

namespace bellwick {
namespace {

// Unconditional maps to LOG_NOTICE; the final return covers values outside the enumeration.
int priorityOf(platform::LogLevel level) {
  switch (level) {
    case platform::LogLevel::Verbose:
    case platform::LogLevel::Debug:
      return LOG_DEBUG;
    case platform::LogLevel::Info:
      return LOG_INFO;
    case platform::LogLevel::Warning:
      return LOG_WARNING;
    case platform::LogLevel::Error:
      return LOG_ERR;
    case platform::LogLevel::Severe:
      return LOG_CRIT;
    case platform::LogLevel::Unconditional:
      return LOG_NOTICE;
  }
  return LOG_NOTICE;
}

}  // namespace

void SystemLogLogger::write(platform::LogLevel level, std::string_view, std::string_view, int,
                            std::string_view message) {
  // Relies on LogLevel's ordering: with threshold Info, Debug and Verbose messages are dropped.
  if (level < level_) return;
  platform::syslogLine(priorityOf(level), platform::escapedText(message));
}

}  // namespace bellwick
