#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/runtime/Errno.h"

namespace upwarden::testing {

// A client of the update socket, as the product's update machinery would be.
class UpdatePeer {
 public:
  static constexpr std::chrono::seconds kPatience{20};

  // Connects to the socket at `path`, trying again while nothing listens there yet.
  explicit UpdatePeer(const std::string& path, std::chrono::milliseconds limit = kPatience);

  bool connected() const { return fd_.valid(); }
  // Sends all of `bytes`; false when the connection broke.
  bool send(std::string_view bytes) const;
  // Waits until the agent closes the connection, which it does once it has served it.
  bool waitUntilClosed(std::chrono::milliseconds limit = kPatience) const;
  void close() { fd_.reset(); }

  // Sends `bytes` from a child process whose effective user is `uid`. The child keeps
  // root's file access, so the owner-only socket lets it connect: the agent itself has to
  // turn it away. Needs root. True when the child connected.
  static bool sendAsUser(uid_t uid, const std::string& path, std::string_view bytes);

 private:
  platform::UniqueFd fd_;
};

}  // namespace upwarden::testing
