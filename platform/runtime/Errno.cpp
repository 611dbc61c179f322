#include "platform/runtime/Errno.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string errnoText(int errorNumber) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
  return text ? text : "";
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
