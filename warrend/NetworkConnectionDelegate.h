#pragma once

#include <cstdint>

namespace warrend {

// Told of every change of a watched network service's connection status (-1 invalid,
// 0 disconnected, 1 connecting, 2 connected, 3 disconnecting).
class NetworkConnectionDelegate {
 public:
  virtual ~NetworkConnectionDelegate() = default;
  virtual void networkConnectionStatusChanged(std::int32_t status) = 0;
};

}  // namespace warrend
