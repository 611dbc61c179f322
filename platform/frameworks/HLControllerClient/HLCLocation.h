#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/PropertyValue.h"

namespace platform::frameworks::hlc {

struct HLCLocationDetails {
  std::optional<std::string> countryName{};
  std::optional<std::string> cityName{};
  // Where the traffic of a virtual location leaves.
  std::optional<std::string> egressIpCountryName{};
  // The location's coordinates; 0 when unknown.
  double latitude = 0;
  double longitude = 0;

  bool operator==(const HLCLocationDetails&) const = default;
};

// One location of the backend controller's list. Immutable once made; shared through
// std::shared_ptr<const HLCLocation> by whoever holds it.
struct HLCLocation {
  // The location type whose traffic leaves in another country than it is listed under.
  static constexpr std::int32_t kVirtualType = 2;
  // The key of a location made from a bare host name.
  static constexpr const char* kFallbackKey = "fallback";

  std::string key;
  // The host name of the location's VPN and speed-test server.
  std::string fqdn;
  std::int32_t type = 0;
  std::optional<HLCLocationDetails> details{};

  // The location as the main application receives it: "key", "fqdn", "type" and, when
  // known, "countryName", "cityName" and "egressIpCountryName".
  platform::PropertyValue::Dictionary dictionary() const;
  // The inverse of dictionary(); null when `key` or `fqdn` is missing or not text, or
  // any other known entry has the wrong type.
  static std::shared_ptr<HLCLocation> create(const platform::PropertyValue::Dictionary& dictionary);
  static std::shared_ptr<HLCLocation> create(std::string fqdn, std::string key);

  bool isVirtual() const { return type == kVirtualType; }

  bool operator==(const HLCLocation&) const = default;
};

}  // namespace platform::frameworks::hlc
