#include "SystemErrorLog.h"

#include <cerrno>

#include "runtime/Errno.h"
#include "runtime/SysLog.h"

namespace upwarden {

void logSystemError(const char* format) {
  const int error = errno;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  platform::syslogf(LOG_ERR, format, platform::errnoText(error).c_str(), error);
#pragma GCC diagnostic pop
}

}  // namespace upwarden
