#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Errno.h"

namespace quillet::network::testing {

// An HTTP server on a loopback port that answers every request, one connection at a
// time, with `bodySize` bytes and closes the connection; it keeps each request line.
class PayloadServer {
 public:
  explicit PayloadServer(std::size_t bodySize);
  ~PayloadServer();

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requestLines() const;

  // A loopback port nobody listens on.
  static std::uint16_t closedPort();

 private:
  void serve();
  void answer(const platform::UniqueFd& connection);

  const std::size_t bodySize_;
  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requestLines_;
  std::thread thread_;
};

}  // namespace quillet::network::testing
