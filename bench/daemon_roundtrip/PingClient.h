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

// Connections to one server, made once and handed to the client threads by index: a run
// measures round trips rather than connection set-up, and no more than kMaxClients
// connections are ever open to a server. That keeps a non-root bench within the daemon's
// limit per user, which would otherwise refuse the 65th connection of a run.
class ClientPool {
 public:
  static constexpr int kMaxClients = 64;

  // Connects kMaxClients clients to `socketPath`, each proven with one round trip of
  // `request`; a connection the server closes at once (a refusal while connections of
  // an earlier attempt are still being dropped) is made again. False when that did not
  // succeed within `limit`.
  bool connect(const std::string& socketPath, std::string_view request,
               std::chrono::milliseconds limit);

  PingClient& client(int index) { return clients_.at(static_cast<std::size_t>(index)); }
  bool connected() const { return clients_.size() == kMaxClients; }

 private:
  std::vector<PingClient> clients_;
};

}  // namespace bench
