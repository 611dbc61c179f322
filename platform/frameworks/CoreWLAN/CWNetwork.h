/*
 * Holds what one scan learned of a network: its optional name, its signal strength and the raw
 * security numbers it offers, all fixed at construction.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/CoreWLAN/CWSecurity.h"

namespace platform::corewlan {

// A network one scan found.
class CWNetwork {
 public:
  CWNetwork(std::optional<std::string> ssid, std::int64_t rssiValue,
            std::vector<std::int64_t> securities)
      : ssid_(std::move(ssid)), rssiValue_(rssiValue), securities_(std::move(securities)) {}

  const std::optional<std::string>& ssid() const { return ssid_; }
  // Signal strength in dBm.
  std::int64_t rssiValue() const { return rssiValue_; }
  // Looks the mode's raw number up among the stored ones; numbers with no named mode are kept as
  // reported and match only a mode with that same number.
  bool supportsSecurity(CWSecurity security) const {
    return std::find(securities_.begin(), securities_.end(), static_cast<std::int64_t>(security)) !=
           securities_.end();
  }

 private:
  std::optional<std::string> ssid_;
  std::int64_t rssiValue_;
  std::vector<std::int64_t> securities_;
};

}  // namespace platform::corewlan
