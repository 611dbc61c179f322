#pragma once

#include <cstdint>

namespace quillet {

// The VPN manager's status as the agent tests it.
enum class VpnManagerStatus : std::int64_t {
  none = 0,  // no report yet
  notInstalled = 1,
  disconnected = 2,
  connecting = 3,
  connected = 4,
  connectingFurther = 5,  // counts as connecting
  disconnecting = 6,
};

// Idle: neither connecting, connected nor disconnecting.
constexpr bool isIdle(VpnManagerStatus status) { return status < VpnManagerStatus::connecting; }
constexpr bool isConnecting(VpnManagerStatus status) {
  return status == VpnManagerStatus::connecting || status == VpnManagerStatus::connectingFurther;
}

}  // namespace quillet
