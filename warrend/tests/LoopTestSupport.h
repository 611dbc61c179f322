#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "ConnectionLoop.h"
#include "serviceframe/ServiceFrame.h"
#include "runtime/Errno.h"

namespace warrend::testing {

inline std::pair<platform::UniqueFd, platform::UniqueFd> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

// One pass that cannot block: the wake-up byte makes poll() return at once.
inline void pass(ConnectionLoop& loop) {
  loop.wakeup();
  loop.runPass();
}

inline std::string frame(const std::string& payload) { return common::ServiceFrame::frame(payload); }

inline void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads what is available now without blocking.
inline std::string readAvailable(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace warrend::testing
