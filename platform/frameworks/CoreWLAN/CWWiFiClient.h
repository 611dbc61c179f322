#pragma once

#include <memory>
#include <vector>

#include "platform/frameworks/CoreWLAN/CWInterface.h"

namespace platform::corewlan {

// The machine's Wi-Fi interfaces.
class CWWiFiClient {
 public:
  virtual ~CWWiFiClient() = default;

  // Every Wi-Fi interface, in the system's order; callable from any thread.
  virtual std::vector<std::shared_ptr<const CWInterface>> interfaces() const = 0;

  // The process's client: the simulated machine of the network configuration stand-in
  // (SimulatedWiFiClient).
  static std::shared_ptr<CWWiFiClient> sharedWiFiClient();
};

}  // namespace platform::corewlan
