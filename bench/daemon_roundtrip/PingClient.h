#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Errno.h"

namespace bench {

// One client connection: sends a request frame and reads one whole reply frame (a
// service frame header and the payload it announces) into a buffer of its own, so a
// round trip allocates nothing on the client's side.
class PingClient {
 public:
  explicit PingClient(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // False when sending or receiving failed or the server closed the connection.
  bool roundTrip(std::string_view request);
  // Bytes of the last reply, its header included.
  std::size_t lastReplySize() const { return lastReplySize_; }

 private:
  platform::UniqueFd fd_;
  std::array<char, 1024> buffer_{};
  std::size_t lastReplySize_ = 0;
};

// The connections of the client threads to one server, one per thread of the current
// run: they are made before a run starts (Google Benchmark's set-up) and kept for the
// next run with as many clients, so a run measures round trips, not connection set-up,
// and the server polls no idle connection. Never more than kMaxClients connections are
// open, which keeps the bench within the daemon's limit for a user other than root.
class ClientPool {
 public:
  static constexpr int kMaxClients = 64;

  explicit ClientPool(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // Makes the pool hold `count` connections: closes the newest beyond it, or connects
  // more, each proven with one round trip of `request`. A connection the server closes at
  // once (refused while the connections closed just before are still being dropped) is
  // made again. False when that did not succeed within `limit`.
  bool resize(int count, std::string_view request, std::chrono::milliseconds limit);

  int size() const { return static_cast<int>(clients_.size()); }
  PingClient& client(int index) { return clients_.at(static_cast<std::size_t>(index)); }

 private:
  const std::string socketPath_;
  std::vector<PingClient> clients_;
};

}  // namespace bench
