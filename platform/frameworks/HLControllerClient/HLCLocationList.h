#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/frameworks/HLControllerClient/HLCLocation.h"
#include "platform/frameworks/HLControllerClient/HLCLocationReference.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::frameworks::hlc {

// The backend controller's location list, in the controller's order.
class HLCLocationList {
 public:
  HLCLocationList() = default;
  // Null entries are left out.
  explicit HLCLocationList(std::vector<std::shared_ptr<const HLCLocation>> locations,
                           std::optional<std::string> fallbackOptimalLocationFqdn = {});

  const std::vector<std::shared_ptr<const HLCLocation>>& locations() const { return locations_; }

  // The location a reference names: by key when the reference has one, else by host
  // name; null when the list has none.
  std::shared_ptr<const HLCLocation> location(const HLCLocationReference& reference) const;
  std::shared_ptr<const HLCLocation> locationWithFqdn(std::string_view fqdn) const;

  // The server to use when no optimal location can be asked for.
  const std::optional<std::string>& fallbackOptimalLocationFqdn() const {
    return fallbackOptimalLocationFqdn_;
  }

  // {"locations": [location dictionaries in order]} and, when known,
  // "fallbackOptimalLocationFqdn".
  platform::PropertyValue::Dictionary dictionary() const;

 private:
  std::vector<std::shared_ptr<const HLCLocation>> locations_;
  std::optional<std::string> fallbackOptimalLocationFqdn_;
};

}  // namespace platform::frameworks::hlc
