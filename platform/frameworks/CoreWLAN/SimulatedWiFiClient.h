#pragma once

#include "platform/frameworks/CoreWLAN/CWWiFiClient.h"
#include "platform/netconfig/NetworkState.h"

namespace platform::corewlan {

// The Wi-Fi interfaces of the simulated machine (platform::netconfig::NetworkState),
// read afresh on every call to interfaces(). An unreadable state has no interfaces.
class SimulatedWiFiClient final : public CWWiFiClient {
 public:
  std::vector<std::shared_ptr<const CWInterface>> interfaces() const override;
};

}  // namespace platform::corewlan
