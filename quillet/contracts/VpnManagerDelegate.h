#pragma once

#include <cstdint>

namespace quillet {

// Told of every change of the VPN manager's status (VpnManagerStatus values).
class VpnManagerDelegate {
 public:
  virtual ~VpnManagerDelegate() = default;

  virtual void vpnManagerStatusChanged(std::int64_t newStatus, std::int64_t oldValue) = 0;
};

}  // namespace quillet
