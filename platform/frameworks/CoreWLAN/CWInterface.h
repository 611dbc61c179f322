#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/CoreWLAN/CWNetwork.h"
#include "platform/runtime/Result.h"

namespace platform::corewlan {

// One Wi-Fi interface as its client saw it when it listed the interfaces.
class CWInterface {
 public:
  virtual ~CWInterface() = default;

  virtual const std::string& interfaceName() const = 0;
  virtual bool serviceActive() const = 0;
  // 0: the interface is in no mode (off).
  virtual std::int64_t interfaceMode() const = 0;
  // The joined network; both absent when it joined none.
  virtual std::optional<std::string> ssid() const = 0;
  virtual std::optional<std::string> bssid() const = 0;
  // The joined network's security mode, as a raw CWSecurity number.
  virtual std::int64_t security() const = 0;
  // The networks in range; only those called `name` when one is given. Blocks while it
  // scans.
  virtual Result<std::vector<CWNetwork>> scanForNetworksWithName(
      const std::optional<std::string>& name) const = 0;
};

}  // namespace platform::corewlan
