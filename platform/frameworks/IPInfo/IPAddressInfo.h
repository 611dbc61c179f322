#pragma once

#include <optional>
#include <string>

namespace platform::ipinfo {

// What the address-information service knows of one address.
struct IPAddressInfo {
  std::string address;
  std::optional<std::string> cityName{};
  std::optional<std::string> countryId{};
  std::optional<std::string> countryName{};
  std::optional<double> latitude{};
  std::optional<double> longitude{};

  bool operator==(const IPAddressInfo&) const = default;
};

}  // namespace platform::ipinfo
