#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quillet/contracts/NetworkConnection.h"

namespace quillet {

// Whether the VPN's network service is connected, readable from any thread. The clients
// that answer from the address file ask it on their own queues; they exist before the
// network service's connection does, so they hold this flag instead.
class ConnectionStatusFlag : public std::enable_shared_from_this<ConnectionStatusFlag> {
 public:
  // The network-service status that means connected.
  static constexpr std::int32_t kConnected = 2;

  bool connected() const { return connected_.load(); }

  // Follows `connection`'s status from now on. Call on a flag held by a shared pointer;
  // the observer holds it weakly.
  void follow(NetworkConnection& connection);

 private:
  std::atomic<bool> connected_{false};
};

}  // namespace quillet
