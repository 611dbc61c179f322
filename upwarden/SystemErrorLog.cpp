/*
 * Logs a platform error at error level by filling the caller's format with the system's text for
 * the error's number, then that number.
 */
#include "upwarden/SystemErrorLog.h"

#include "platform/runtime/Errno.h"
#include "platform/runtime/SysLog.h"

namespace upwarden {

void logSystemError(const char* format, const platform::Error& error) {
  const int number = static_cast<int>(error.code);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  platform::syslogf(LOG_ERR, format, platform::errnoText(number).c_str(), number);
#pragma GCC diagnostic pop
}

}  // namespace upwarden
