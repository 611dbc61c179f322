#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ConnectionLoop.h"
#include "runtime/Errno.h"
#include "serviceframe/ServiceFrame.h"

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

inline std::string frame(const std::string& payload) {
  return common::ServiceFrame::frame(payload);
}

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

// Whether `condition`, made true by another thread, holds within ten seconds of real
// time (a fault otherwise, never a delay a test waits out).
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The payload of the next frame from a loop that runs on its own thread; nothing when
// none arrives within ten seconds of real time (a fault, never a delay a test waits out).
inline std::optional<std::string> receivePayload(int fd) {
  using common::ServiceFrame;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string bytes;
  for (;;) {
    if (bytes.size() >= ServiceFrame::kHeaderSize) {
      const auto length =
          ServiceFrame::payloadLength(reinterpret_cast<const std::uint8_t*>(bytes.data()));
      if (bytes.size() >= ServiceFrame::kHeaderSize + length) {
        return bytes.substr(ServiceFrame::kHeaderSize, length);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace warrend::testing
